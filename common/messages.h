// The node's own message texts, kept in one place so that code and tests use the same characters.
#pragma once

namespace msg {

// Registration and inputs
inline constexpr const char* kClassName = "Shaderwick";
inline constexpr const char* kMenuPath = "Image/Filter/Shaderwick";
inline constexpr const char* kHelp = "Shaderwick shader execution node";
inline constexpr const char* kTriedInput = "tried to connect input: ";
inline constexpr const char* kTriedCam = "tried to connect cam input";

// Open sequence and capture (debug lines unless noted)
inline constexpr const char* kInputNumber = "Input number: ";
inline constexpr const char* kWidth = "Width: ";
inline constexpr const char* kHeight = "Height: ";
inline constexpr const char* kHash = "Hash: ";
inline constexpr const char* kInputDisconnected = "Input disconnected";
inline constexpr const char* kTooLittleMemory = "Allocated too little memory in framebuffer layer";
inline constexpr const char* kLayerValue = "Framebufferlayer value: ";
inline constexpr const char* kNoCamera = "Dyn-cast returned null";      // always
inline constexpr const char* kCopyTime = "Inputs copy time: ";          // always
inline constexpr const char* kRenderTime = "Compile-Bind-Draw time: ";  // always, with a context

// Source cleaning and program building
inline constexpr const char* kWrapperNotice = "Main function not found, appended wrapper for mainImage.";
inline constexpr const char* kShadertoyNotice =
    "Shadertoy profile in use: the text is built with Shadertoy's inputs, their types and GLSL 1.30 or later.";
inline constexpr const char* kMainWrapper = "void main(void) { mainImage(gl_FragColor, gl_FragCoord.xy) ; }";
inline constexpr const char* kVertexErrors = "Vertex shader errors:";
inline constexpr const char* kFragmentErrors = "Fragment shader errors:";
inline constexpr const char* kProgramErrors = "Program errors:";
// One-line reports to the host when a build failed (followed by ": " and details when there are any)
inline constexpr const char* kVertexNotCompiled = "vertex shader does not compile";
inline constexpr const char* kFragmentNotCompiled = "fragment shader does not compile";
inline constexpr const char* kProgramNotLinked = "shader program does not link";
inline constexpr const char* kAddedLine = "in a line added by auto-cleaning";
// How compile diagnostics name a text that is not the shader file's
inline constexpr const char* kCodeName = "<code>";

// Failures reported to the host (Op::error) and the shader file
inline constexpr const char* kNoContext = "no OpenGL context: the node's offscreen window and context do not exist";
inline constexpr const char* kBuildFailed = "shader program failed to build";
inline constexpr const char* kNoProgramObject = "the OpenGL implementation could not create a program object";
inline constexpr const char* kTargetIncomplete = "a render target is incomplete; the image was not rendered";
inline constexpr const char* kProgramInput = "Shaderwick: program: input ";  // then "N stands for 'FILE'"
inline constexpr const char* kPreRoll = "Shaderwick: program: simulating ";  // "N frames (S to F-1) before frame F"
inline constexpr const char* kFrameBeforeStart =
    "the program starts at frame ";  // then "S (start_frame); frame F is before it"
inline constexpr const char* kProgramIterations =
    "numiterations must be 1 for a Shadertoy program (its buffers carry state from frame to frame)";
inline constexpr const char* kCannotReadShaderFile = "Shaderwick: cannot read shader file '";

// Parameters found in the shader text (standard output, always)
inline constexpr const char* kParameterNotice = "Shaderwick: ";  // then "line N: " and one of these
inline constexpr const char* kAnnotationIgnored = "annotation ignored: ";
inline constexpr const char* kNotAParameter =
    " is not offered as a control: its initializer is not a plain value, so the shader keeps its own";

// Render targets
inline constexpr const char* kBuffersCreated = "OGL buffers created";
inline constexpr const char* kRenderFboError = "glCheckFramebufferStatus renderbuffer error";
inline constexpr const char* kFinalFboError = "glCheckFramebufferStatus finalbuffer error";

// Context failures (standard error, newline included)
inline constexpr const char* kGlfwInitFailed = "Failed to initialize GLFW\n";
inline constexpr const char* kWindowFailed = "Failed to open GLFW window.\n";
inline constexpr const char* kGlewFailed = "Failed to initialize GLEW\n";

}  // namespace msg
