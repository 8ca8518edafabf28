// Colour management of `shaderwick render` through OpenColorIO: which config, which space each file is in, and
// the conversions of the red, green and blue of inputs (to the working space, on read) and of the node's output
// (from the working space, on write). Plain C++ and OpenColorIO; no GL.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace app {

struct Image;
struct OutputFrame;

// The colour options of the command line, as given.
struct ColourOptions {
    std::string config;                 // --colorconfig; empty: $OCIO, then the config installed with shaderwick
    std::array<std::string, 4> inputs;  // --input-colorspace N=NAME; empty: by the defaults
    std::string working;                // --working-colorspace; empty: the config's scene_linear role
    std::string output;                 // --output-colorspace; empty: by the defaults
    std::string defaults = "raw";       // --colorspace-defaults: raw (convert nothing unasked) or nuke
    bool list = false;                  // --list-colorspaces

    // Whether any of them asks for colour management; without one no config is even read.
    bool any() const;
};

// The config's path and how it was chosen ("--colorconfig", "OCIO", "installed"): the option, then the OCIO
// environment variable, then share/shaderwick/ocio/config.ocio of the installation (or of the build tree).
std::pair<std::string, std::string> colourConfigPath(const std::string& option);

// The text of --list-colorspaces: the config in use, each space with its family and aliases, and the roles.
// False with error filled when the config cannot be read.
bool listColourSpaces(const std::string& configOption, std::string* text, std::string* error);

// The run's colour plan: the config read and every name resolved once, before the first frame, and the
// conversions made ready. Conversions touch red, green and blue only, in place; alpha stays as it is, colour is
// not divided by it, and a space of the data family is never converted.
// Threads: made on one thread; afterwards any number of threads may convert at once.
class ColourPlan {
public:
    // Resolves the options for a run reading inputs (empty: not given) and writing outputType ("exr", "png",
    // "tif", "jpg") with the given data type. Null with error filled on failure; commandLineError tells an
    // unknown name (a mistake on the command line) from a config that cannot be read.
    static std::unique_ptr<ColourPlan> make(const ColourOptions& options, const std::array<std::string, 4>& inputs,
                                            const std::string& outputType, const std::string& dataType,
                                            std::string* error, bool* commandLineError);
    ~ColourPlan();
    ColourPlan(const ColourPlan&) = delete;
    ColourPlan& operator=(const ColourPlan&) = delete;

    // Whether any file may be converted; the run's line is printed only then.
    bool converts() const;
    // One line naming the config and the spaces of the inputs, the working space and the output.
    std::string describe() const;
    // Converts input's red, green and blue (all three present) to the working space, as read from a file of
    // floating-point (floatData) or integer values, in bands of rows on up to threads threads; returns the space
    // the file was taken to be in.
    const std::string& convertInput(int input, bool floatData, Image* image, int threads = 1) const;
    // The space convertInput takes such a file of input to be in, without converting anything.
    const std::string& inputSpace(int input, bool floatData) const;
    // Converts the frame's red, green and blue from the working space to the output's, in place; a frame that
    // comes as a source of rows is converted band by band as the encoder pulls them. Bands of rows go to up to
    // threads threads.
    void convertOutput(OutputFrame* frame, int threads = 1) const;
    // What a file of the run says about its colour: the output's oiio:ColorSpace and the provenance of the
    // config and spaces (inputSpaces: each input's space as convertInput returned it, empty when not given).
    void describeFile(const std::array<std::string, 4>& inputSpaces,
                      std::vector<std::pair<std::string, std::string>>* metadata) const;

private:
    ColourPlan();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app
