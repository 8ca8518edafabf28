// Auto-cleaning of fragment texts: comment removal, the mainImage wrapper, the version line and the uniform
// declarations a text may leave out. Plain text in, text out; no OpenGL.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The declarations auto-cleaning adds when a text lacks them, searched for and inserted exactly as written.
// The first six are also the time declarations of the time test. No entry occurs inside another.
inline constexpr std::array<const char*, 56> injectedDeclarations = {
    "uniform float time;\n",
    "uniform float Time;\n",
    "uniform float iTime;\n",
    "uniform float frame;\n",
    "uniform float Frame;\n",
    "uniform float iFrame;\n",
    "uniform float camFocalLength;\n",
    "uniform vec2 camFilmBack;\n",
    "uniform float camNear;\n",
    "uniform float camFar;\n",
    "uniform float camFocalPoint;\n",
    "uniform float camFStop;\n",
    "uniform vec2 camWinTranslate;\n",
    "uniform vec2 camWinScale;\n",
    "uniform float camWinRoll;\n",
    "uniform float camProjectionMode;\n",
    "uniform float camProjectionIsLinear;\n",
    "uniform vec3 camPosition;\n",
    "uniform mat4 camMatrix;\n",
    "uniform mat4 camMatrixInv;\n",
    "uniform sampler2D feedback;\n",
    "uniform sampler2D Feedback;\n",
    "uniform sampler2D iFeedback;\n",
    "uniform float iteration;\n",
    "uniform float Iteration;\n",
    "uniform float iIteration;\n",
    "uniform float iterationcount;\n",
    "uniform float IterationCount;\n",
    "uniform float iIterationCount;\n",
    "uniform vec2 resolution;\n",
    "uniform vec2 Resolution;\n",
    "uniform vec2 iResolution;\n",
    "uniform vec2 mouse;\n",
    "uniform vec2 Mouse;\n",
    "uniform vec2 iMouse;\n",
    "uniform sampler2D texture;\n",
    "uniform sampler2D texture0;\n",
    "uniform sampler2D texture1;\n",
    "uniform sampler2D texture2;\n",
    "uniform sampler2D texture3;\n",
    "uniform sampler2D Texture;\n",
    "uniform sampler2D Texture0;\n",
    "uniform sampler2D Texture1;\n",
    "uniform sampler2D Texture2;\n",
    "uniform sampler2D Texture3;\n",
    "uniform sampler2D iTexture;\n",
    "uniform sampler2D iTexture0;\n",
    "uniform sampler2D iTexture1;\n",
    "uniform sampler2D iTexture2;\n",
    "uniform sampler2D iTexture3;\n",
    "uniform sampler2D iChannel;\n",
    "uniform sampler2D iChannel0;\n",
    "uniform sampler2D iChannel1;\n",
    "uniform sampler2D iChannel2;\n",
    "uniform sampler2D iChannel3;\n",
    "uniform sampler2D adsk_texture_grid;\n",
};

// Index of "uniform sampler2D texture;\n": it hides the built-in texture() of GLSL 1.30 and later, so it is
// left out of texts that call that function.
inline constexpr std::size_t kTextureDeclarationIndex = 35;

// Returns `text` without its // and /* */ comments. Comments do not nest and quotes mean nothing. A block
// comment takes its newlines with it and leaves nothing in its place. A line holding nothing but blanks and a
// // comment disappears whole, newline included; a // comment behind code keeps the newline that ends it, so
// a preprocessor directive never swallows the line below it.
// Context: none. Threads: any.
std::string stripComments(std::string text);

// True when `text` calls a function named `texture`: the word texture (not part of a longer identifier)
// followed by optional white space and "(".
// Context: none. Threads: any.
bool callsTextureFunction(const std::string& text);

struct CleanedSource {
    std::string text;              // the text to compile
    bool timeDependent = false;    // uses a time or frame uniform
    bool wrapperAppended = false;  // the text had no main; the caller prints the notice
    // For each line of `text` (index 0 is line 1): the 1-based line of the text given to autoCleanSource that
    // holds the line's first non-blank character (its first character when it has none), or 0 for a line that
    // auto-cleaning added. Lines split as printNumberedSource does.
    std::vector<int> lineOrigin;
};

// Cleans a fragment text for compiling: strips comments, appends a main calling mainImage when the text has
// no "void main(", takes a first line holding "#version" off, tests for time use, inserts every missing entry
// of injectedDeclarations at the front (the texture declaration only when the text does not call texture()),
// and puts the version line back on top. Prints nothing.
// Context: none. Threads: any.
CleanedSource autoCleanSource(const std::string& text);
