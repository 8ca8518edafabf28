// Auto-cleaning of fragment texts: comment removal, the mainImage wrapper, the version line and the uniform
// declarations a text may leave out. Plain text in, text out; no OpenGL.
#pragma once

#include <array>
#include <cstddef>
#include <set>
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

// `text` without a UTF-8 byte-order mark at its very start (never valid GLSL; some editors save one).
// Context: none. Threads: any.
std::string withoutByteOrderMark(std::string text);

// True when `code` holds `name` as a whole identifier (not part of a longer one).
// Context: none. Threads: any.
bool usesName(const std::string& code, const std::string& name);

// The names a comment-free text declares itself at file scope, in any type: every declarator of a global
// declaration (`uniform vec4 iMouse;`, `const float a = 1.0, b[2];`, `highp vec3 v;`) and every #define'd
// macro. Function bodies, parameters and struct members are not looked into.
// Context: none. Threads: any.
std::set<std::string> declaredNames(const std::string& code);

// True when a comment-free text defines a mainImage function and has no "void main(".
// Context: none. Threads: any.
bool isMainImageText(const std::string& code);

// Which rules auto-cleaning follows.
struct CleanRules {
    // Leave out the added declaration of every name the text declares itself, in any type (a mend: such a
    // text fails to compile when it gets one).
    bool ownDeclarationsWin = false;
    // Shadertoy's rules: declarations with Shadertoy's types for the names of uniform_names::kShadertoy a
    // text uses (and none of the node's for those names), the version line below for a text without one,
    // and ownDeclarationsWin.
    bool shadertoy = false;
    const char* versionLine = "#version 330 compatibility";
};

struct CleanedSource {
    std::string text;              // the text to compile
    bool timeDependent = false;    // uses a time or frame uniform
    bool wrapperAppended = false;  // the text had no main; the caller prints the notice
    // For each line of `text` (index 0 is line 1): the 1-based line of the text given to autoCleanSource that
    // holds the line's first non-blank character (its first character when it has none), or 0 for a line that
    // auto-cleaning added. Lines split as printNumberedSource does.
    std::vector<int> lineOrigin;
};

// Cleans a fragment text for compiling: drops a byte-order mark, strips comments, appends a main calling
// mainImage when the text has no "void main(", takes a first line holding "#version" off, tests for time use,
// inserts every missing entry of injectedDeclarations at the front (the texture declaration only when the
// text does not call texture()), and puts the version line back on top. `rules` may leave declarations out
// and add Shadertoy's (see CleanRules). Prints nothing.
// Context: none. Threads: any.
CleanedSource autoCleanSource(const std::string& text, const CleanRules& rules = {});
