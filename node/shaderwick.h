// The Shaderwick node: runs a user's GLSL fragment shader on a private offscreen context and hands the
// result to the host as a float RGBA image.
#pragma once

#include <DDImage/ChannelSet.h>
#include <DDImage/Format.h>
#include <DDImage/Hash.h>
#include <DDImage/Iop.h>
#include <DDImage/Knob.h>
#include <DDImage/Knobs.h>
#include <DDImage/Op.h>
#include <DDImage/Row.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu/passes.h"
#include "shader/parameters.h"
#include "shader/passes.h"
#include "transfer/camera_params.h"
#include "transfer/framebuffer.h"

struct GLFWwindow;

// One of the shader's own uniforms with the value of its control.
struct ParameterValue {
    ShaderParameter parameter;
    float floats[4];  // float and vecN
    int integer;      // int
    bool flag;        // bool
};

class Shaderwick : public DD::Image::Iop {
public:
    explicit Shaderwick(DD::Image::Node* node);
    ~Shaderwick() override;

    // Host overrides, in the order of the host's table.
    void _validate(bool for_real) override;
    void _open() override;
    // Lets go of the input copies and the read-back block; the next open captures and renders afresh.
    void _close() override;
    void knobs(DD::Image::Knob_Callback f) override;
    int knob_changed(DD::Image::Knob* knob) override;
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 5; }
    bool test_input(int n, DD::Image::Op* op) const override;
    void append(DD::Image::Hash& hash) override;
    DD::Image::Op* default_input(int n) const override;
    const char* node_help() const override;
    const char* input_label(int n, char* buffer) const override;
    const char* Class() const override;
    const char* displayName() const override;
    void _request(int x, int y, int r, int t, DD::Image::ChannelMask channels, int count) override;
    // Threads: called from several threads at once; reads only the read-back pixels.
    void engine(int y, int x, int r, DD::Image::ChannelMask channels, DD::Image::Row& row) override;

    // Node operations.
    void logMessage(std::string message);
    // Reads the file named by shaderFile into shaderCode. False (shaderCode untouched, one line on standard
    // error naming the file) when the file cannot be opened.
    bool loadShaderFile();
    // Cleans by the node's rules (see autoCleanSource) and prints the wrapper notice when it applies.
    void cleanShaderSource(const char* text);
    // Context: makes the node's context current and makes the caller's current again before returning.
    void rebuildProgram();
    // Builds the text as a Shadertoy program: one program object per pass; buildError says why it did not build.
    // Context: requires the node's context to be current.
    void buildPassProgram();
    // Renders the current frame of the program, continuing the simulation from the frame before or simulating
    // from "start_frame" up to it. False, with the reason reported through error(), when it cannot.
    // Context: makes the node's context current and makes the caller's current again before returning.
    bool renderPassProgram();
    // Deletes the program's program objects and buffers. Context: requires the node's context to be current.
    void deletePassProgram();
    // How diagnostics name the text: the shader file, as given, while the text is the one last read from it;
    // else "<code>".
    std::string sourceName() const;
    // The folder a program's "filename" passes are read from: the shader file's, else the working folder.
    std::string programFolder() const;
    // Input i is an image without alpha, which Shadertoy's rules read as opaque.
    bool withoutAlpha(int i);
    void printNumberedSource(const char* text);
    // Context: makes the node's context current and makes the caller's current again before returning.
    bool createContext();
    // Context: requires the node's context to be current.
    bool createRenderTargets();
    void drawQuad();
    // Context: makes the node's context current and makes the caller's current again before returning.
    bool renderShader();
    void captureImageInput(int i);
    void captureCamera();
    void releaseInputBuffers();
    // Holds the output's size and each image input's format to what the context takes (an input beyond it would
    // sample black, an output beyond it would have no render target). False, with the reason in sizeError and
    // reported through error(), when one is beyond. True when the limits cannot be known (no context can be made).
    bool checkSizes(int width, int height);
    // The read-back block holds no image that counts (an aborted or closed render): the engine gives none of it.
    void discardImage();
    // Ends the node's window with its context and every GL object in it.
    void endContext();
    // Reads the parameters of the shader text and, when they changed, replaces their controls (after the fixed
    // ones). A parameter that keeps its name and type keeps a value the user gave it; one still at its old default
    // takes the new default. Prints discovery's notices. Nothing happens while the text stays the same.
    void updateParameters();
    // Reads the parameters of the shader text into `parameters` when the text changed since the last read (prints
    // discovery's notices); true when the parameters changed. Their controls are left to the caller.
    bool readParameters();
    // The names of the fixed controls, which parameters' controls must not take.
    std::vector<std::string> fixedControlNames();
    // knobs() is the fixed controls, then the parameters' controls.
    void declareFixedControls(DD::Image::Knob_Callback f);
    static void declareParameterControls(void* node, DD::Image::Knob_Callback f);

    // Members, in declaration order.
    DD::Image::FormatPair formats;
    bool useInput0Format;
    const char* shaderFile;
    bool timeDependent;
    bool debug;
    bool autoCleanup;
    const char* vertexShaderSource;
    const char* fragmentShaderCode;
    const char* compileSource;
    std::string shaderCode;
    std::string shaderFileText;  // the text last read from the shader file, without a byte-order mark
    std::string cleanedCode;
    float frameRate;
    float mousePosition[2];
    int numIterations;
    int profile;  // a ShaderProfile, the "profile" control's index
    CameraParams camera;
    std::vector<std::unique_ptr<Framebuffer>> inputBuffers;
    std::unique_ptr<Framebuffer> outputBuffer;
    std::unique_ptr<Framebuffer> feedbackBuffer;
    unsigned renderFbo;
    unsigned finalFbo;
    unsigned renderTexture;
    unsigned finalTexture;
    bool renderTargetsReady;
    GLFWwindow* window;
    unsigned program;
    unsigned vertexArray;
    unsigned vertexBuffer;
    bool contextReady;
    bool programReady;
    // Why the current program failed to build (empty when it built); reported to the host at every open
    // that renders with it.
    std::string buildError;
    // Why the last validation refused the output's or an input's size (empty when it did not); such a node
    // neither captures nor renders.
    std::string sizeError;
    // The current program was built with the Shadertoy profile, so its inputs get Shadertoy's values.
    bool shadertoyInUse;
    // The shader's own parameters in declaration order, the text they were read from, and how many controls
    // they hold after the fixed ones.
    std::vector<std::unique_ptr<ParameterValue>> parameters;
    std::string parameterSource;
    int parameterControlCount;
    // The parameters replaced last, kept while controls declared for them may still point at their values.
    std::vector<std::unique_ptr<ParameterValue>> retiredParameters;
    // The first frame of a Shadertoy program's simulation (the "start_frame" control).
    int startFrame;
    // How inputs 0 to 3 are sampled: the "filterN" (nearest, linear, mipmap) and "wrapN" (clamp, repeat, mirror)
    // controls. A program samples as its JSON says instead.
    int inputFilter[4];
    int inputWrap[4];
    // The text is a Shadertoy program (JSON), the program read from it when it was last built and its key (which
    // tells whether the text or a pass file changed since), one program object per pass and the buffers.
    bool programText;
    PassProgram passProgram;
    std::string passProgramKey;
    std::vector<unsigned> passPrograms;
    PassTargets passTargets;
    // The buffers hold the simulation up to simulatedFrame, made with the values simulationKey describes.
    bool simulationValid;
    int simulatedFrame;
    std::string simulationKey;
};
