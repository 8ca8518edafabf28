// Colour management of `shaderwick render` through OpenColorIO.
#include "app/colour.h"

#include <OpenColorIO/OpenColorIO.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/file_read.h"
#include "app/image_io.h"
#include "app/output_spec.h"
#include "app/render.h"
#include "app/text.h"

#ifndef SHADERWICK_OCIO_CONFIG_FROM_BIN
// Taken relative to the executable's folder, and can be set by the build. colourConfigPath joins
// it to that folder.
#define SHADERWICK_OCIO_CONFIG_FROM_BIN "../share/shaderwick/ocio/config.ocio"
#endif

namespace OCIO = OCIO_NAMESPACE;

namespace app {

// True as soon as one setting departs from its default; the default for defaults is "raw", not
// empty. Input entries left empty do not count.
bool ColourOptions::any() const {
    if (list || !config.empty() || !working.empty() || !output.empty() || defaults != "raw") return true;
    for (const std::string& name : inputs) {
        if (!name.empty()) return true;
    }
    return false;
}

// The option wins over the OCIO variable, which wins over the config that comes with the program.
// The second string says where the path came from, for readConfig's message.
std::pair<std::string, std::string> colourConfigPath(const std::string& option) {
    if (!option.empty()) return {option, "--colorconfig"};
    const char* env = std::getenv("OCIO");
    // A variable set to nothing counts as not set.
    if (env && *env) return {env, "OCIO"};
    // A build tree keeps the config beside the executable, an installation under its share folder.
    const std::string exe = executableFolder();
    const std::string beside = exe + "/share/shaderwick/ocio/config.ocio";
    // With an error code the test does not throw; a path that cannot be examined is treated as
    // absent.
    std::error_code ec;
    if (std::filesystem::is_regular_file(beside, ec)) return {beside, "installed"};
    // Returned without a look at the disk, so a missing file shows up in readConfig. The ".." is
    // folded as text: "/opt/bin/../share" becomes "/opt/share".
    return {std::filesystem::path(exe + "/" + SHADERWICK_OCIO_CONFIG_FROM_BIN).lexically_normal().string(),
            "installed"};
}

namespace {

// A null on either side compares as different, even when both are null.
bool sameText(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// A space whose values are not colour: OpenColorIO's isdata, or a space filed under the family "data".
bool isData(const OCIO::ConstColorSpaceRcPtr& space) { return space->isData() || sameText(space->getFamily(), "data"); }

// Null means failure with error filled. *path is set in either case, since messages and the
// listing name the file.
OCIO::ConstConfigRcPtr readConfig(const std::string& configOption, std::string* path, std::string* error) {
    const auto [file, source] = colourConfigPath(configOption);
    *path = file;
    const std::string prefix =
        "cannot read colour config '" + file + "'" + (source == "installed" ? "" : " (from " + source + ")") + ": ";
    std::string why;
    // OpenColorIO opens what it is given; a FIFO would keep it waiting.
    if (!checkRegularFile(file, &why)) {
        *error = prefix + why;
        return nullptr;
    }
    try {
        // OpenColorIO reports a missing or malformed config by throwing; it is turned into a
        // one-line message here.
        return OCIO::Config::CreateFromFile(file.c_str());
    } catch (const std::exception& e) {
        *error = prefix + oneLine(e.what());
        return nullptr;
    }
}

std::vector<std::string> spaceNames(const OCIO::Config& config) {
    std::vector<std::string> names;
    // Both calls must ask for the same set, or the indices would not match the count. This set
    // includes inactive spaces and those with a display reference.
    const int n = config.getNumColorSpaces(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL);
    for (int i = 0; i < n; ++i) {
        names.emplace_back(config.getColorSpaceNameByIndex(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL, i));
    }
    return names;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
    return out;
}

// Runs work(y0, y1, scratch) over bands of the rows 0 to height - 1 on up to threads threads, the calling one among
// them; scratch is the thread's own.
template <class Work>
void inBands(long height, int threads, const Work& work) {
    constexpr long kBandRows = 16;
    // Rounded up so the last band may be short: 50 rows give 4 bands, the last holding rows 48 and
    // 49. No rows give no bands, and work is not called.
    const long bands = (height + kBandRows - 1) / kBandRows;
    // Shared by the threads. Each increment hands out a different band, so no two threads work on
    // the same rows, and a quick thread simply takes more.
    std::atomic<long> next{0};
    const auto run = [&] {
        // Lives as long as the thread's run, so its memory is reused from band to band.
        std::vector<float> scratch;
        for (long b = next++; b < bands; b = next++)
            work(b * kBandRows, std::min(height, (b + 1) * kBandRows), scratch);
    };
    // No more threads than bands, and at least the calling one even when threads is 0 or less.
    const long count = std::max(1L, std::min<long>(threads, bands));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(count - 1));
    for (long i = 1; i < count; ++i) pool.emplace_back(run);
    run();
    // The threads use next and work by reference, so they have to end before this function
    // returns.
    for (std::thread& th : pool) th.join();
}

// Converts red, green and blue with a processor, leaving alpha alone; no-op processors are never made.
class Conversion {
public:
    // The processor must not be null, as both methods call it unchecked. Where there is nothing to
    // convert, the Conversion itself is absent.
    explicit Conversion(OCIO::ConstCPUProcessorRcPtr cpu) : cpu_(std::move(cpu)) {}
    void planar(float* r, float* g, float* b, long width, long height, int threads) const {
        inBands(height, threads, [&](long y0, long y1, std::vector<float>&) {
            // Planes are packed without gaps between rows: at a width of 100, the band from row 16
            // starts at float 1600.
            const std::ptrdiff_t at = y0 * width;
            OCIO::PlanarImageDesc image(r + at, g + at, b + at, nullptr, width, y1 - y0);
            cpu_->apply(image);
        });
    }
    // Pixels of four floats, red first; row y starts rowFloats * y floats after the first (rowFloats < 0: rows
    // go down in memory).
    void packed(float* rgba, long width, long height, std::ptrdiff_t rowFloats, int threads) const {
        constexpr std::ptrdiff_t kFloat = sizeof(float);
        inBands(height, threads, [&](long y0, long y1, std::vector<float>& alpha) {
            // The band's rows from the lowest address up; their order is nothing to a pixel's conversion.
            float* first = rgba + (rowFloats < 0 ? y1 - 1 : y0) * rowFloats;
            // For rows going down with rowFloats = -400, the band of rows 0 to 15 starts at row
            // 15, 6000 floats before rgba, and is walked upwards in steps of 400.
            const std::ptrdiff_t stride = rowFloats < 0 ? -rowFloats : rowFloats;
            const long rows = y1 - y0;
            // Processors read alpha as a fourth channel (a matrix's 0 x inf is NaN): it is held aside and 0
            // while they run, as OpenColorIO itself does for pixels without alpha.
            alpha.resize(static_cast<std::size_t>(width * rows));
            for (long y = 0; y < rows; ++y) {
                float* row = first + y * stride;
                for (long x = 0; x < width; ++x) {
                    alpha[y * width + x] = row[x * 4 + 3];
                    row[x * 4 + 3] = 0.0f;
                }
            }
            // The strides are in bytes: 4 to the next channel, 16 to the next pixel, and the row
            // stride, which may be wider than the pixels of a row.
            OCIO::PackedImageDesc image(first, width, rows, OCIO::CHANNEL_ORDERING_RGBA, OCIO::BIT_DEPTH_F32, kFloat,
                                        4 * kFloat, stride * kFloat);
            cpu_->apply(image);
            // Uses the same indices as the loop that saved alpha, so each value returns to its own
            // pixel whichever way the rows run.
            for (long y = 0; y < rows; ++y) {
                float* row = first + y * stride;
                for (long x = 0; x < width; ++x) row[x * 4 + 3] = alpha[y * width + x];
            }
        });
    }

private:
    OCIO::ConstCPUProcessorRcPtr cpu_;
};

}  // namespace

// Builds the whole listing before it touches *text, so a config that cannot be read leaves only
// the error.
bool listColourSpaces(const std::string& configOption, std::string* text, std::string* error) {
    std::string path;
    const OCIO::ConstConfigRcPtr config = readConfig(configOption, &path, error);
    if (!config) return false;
    std::string out = "config: " + path + "\n";
    const std::string name = config->getName();
    if (!name.empty()) out += "name: " + name + "\n";
    out += "colour spaces:\n";
    for (const std::string& n : spaceNames(*config)) {
        const OCIO::ConstColorSpaceRcPtr space = config->getColorSpace(n.c_str());
        std::vector<std::string> aliases;
        for (std::size_t i = 0; i < space->getNumAliases(); ++i) aliases.emplace_back(space->getAlias(i));
        const std::string family = space->getFamily();
        out += "  " + n + "  family: " + (family.empty() ? "-" : family);
        if (!aliases.empty()) out += "  aliases: " + joined(aliases);
        // Goes by the isdata flag alone. A space that isData accepts for its family is recognised
        // by the family column instead.
        if (space->isData()) out += "  (data)";
        out += "\n";
    }
    out += "roles:\n";
    for (int i = 0; i < config->getNumRoles(); ++i) {
        out += "  " + std::string(config->getRoleName(i)) + "  " + config->getRoleColorSpace(i) + "\n";
    }
    *text = std::move(out);
    return true;
}

// make fills this once; the plan's other methods only read it. The space names in it have gone
// through resolve, so an alias or role given by the user is stored as the space's own name.
struct ColourPlan::Impl {
    OCIO::ConstConfigRcPtr config;
    std::string path;
    std::string working;
    // Each input's space as named (empty: by the defaults) and its conversion (null: none).
    std::array<std::string, 4> inputs;
    std::array<std::unique_ptr<Conversion>, 4> inputConversions;
    // The spaces the nuke defaults take integer and float files to be in, and their conversions.
    bool nuke = false;
    bool nukeInputs = false;  // some input given is left to the defaults
    // Filled only when make needs the nuke defaults for an input or the output. Later code tests
    // integerSpace for emptiness to tell.
    std::string integerSpace, floatSpace;
    std::unique_ptr<Conversion> fromInteger, fromFloat;
    std::string output;
    std::unique_ptr<Conversion> toOutput;
    std::string outputType;
    // Set by conversion when it finds real work, so it stays false for a plan whose spaces are
    // equal, data or joined by a no-op.
    bool converts = false;

    // Resolves a name (a space, an alias or a role) to its space's name; false with error filled.
    bool resolve(const std::string& name, const std::string& what, std::string* resolved, std::string* error) const {
        const OCIO::ConstColorSpaceRcPtr space = config->getColorSpace(name.c_str());
        if (!space) {
            *error = what + ": no colour space '" + name + "' in config '" + path +
                     "' (its spaces: " + joined(spaceNames(*config)) + "; see --list-colorspaces)";
            return false;
        }
        *resolved = space->getName();
        return true;
    }

    // The conversion from one space to another, or null when there is nothing to do.
    std::unique_ptr<Conversion> conversion(const std::string& from, const std::string& to, std::string* error) {
        // Comparing names is enough because both were resolved: two aliases of one space arrive
        // here as the same text.
        if (from == to) return nullptr;
        // Data on either side passes through unchanged, so a normal map or mask keeps its numbers
        // whatever the working space.
        if (isData(config->getColorSpace(from.c_str())) || isData(config->getColorSpace(to.c_str()))) return nullptr;
        try {
            const OCIO::ConstProcessorRcPtr processor = config->getProcessor(from.c_str(), to.c_str());
            // Differently named spaces can still have the same values, and then no pass over the
            // pixels is needed.
            if (processor->isNoOp()) return nullptr;
            // Exact arithmetic: the default optimisation approximates pow, and 8-bit files must come back as
            // they went.
            converts = true;
            return std::make_unique<Conversion>(processor->getOptimizedCPUProcessor(
                OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_LOSSLESS));
        } catch (const std::exception& e) {
            *error =
                "cannot convert from '" + from + "' to '" + to + "' with config '" + path + "': " + oneLine(e.what());
            // Null also means "nothing to do", so only the filled error tells a failure apart.
            // make relies on this.
            return nullptr;
        }
    }
};

ColourPlan::ColourPlan() : impl_(std::make_unique<Impl>()) {}
ColourPlan::~ColourPlan() = default;

std::unique_ptr<ColourPlan> ColourPlan::make(const ColourOptions& options, const std::array<std::string, 4>& inputs,
                                             const std::string& outputType, const std::string& dataType,
                                             std::string* error, bool* commandLineError) {
    *commandLineError = false;
    std::unique_ptr<ColourPlan> plan(new ColourPlan);
    Impl& p = *plan->impl_;
    p.config = readConfig(options.config, &p.path, error);
    if (!p.config) return nullptr;
    p.outputType = outputType;
    // For names typed by the user: a failure here is marked as a command line error, while a
    // config that lacks a role or cannot be read is not.
    const auto named = [&](const std::string& name, const std::string& what, std::string* resolved) {
        if (p.resolve(name, what, resolved, error)) return true;
        *commandLineError = true;
        return false;
    };
    if (!options.working.empty()) {
        if (!named(options.working, "--working-colorspace " + options.working, &p.working)) return nullptr;
    } else if (!p.config->hasRole(OCIO::ROLE_SCENE_LINEAR) ||
               !p.resolve(OCIO::ROLE_SCENE_LINEAR, "scene_linear", &p.working, error)) {
        *error = "config '" + p.path + "' has no scene_linear role; name the working space with --working-colorspace";
        return nullptr;
    }
    for (int i = 0; i < 4; ++i) {
        if (options.inputs[i].empty()) continue;
        const std::string what = "--input-colorspace " + std::to_string(i) + "=" + options.inputs[i];
        if (!named(options.inputs[i], what, &p.inputs[i])) return nullptr;
    }
    if (!options.output.empty() && !named(options.output, "--output-colorspace " + options.output, &p.output)) {
        return nullptr;
    }

    // Nuke's defaults for files not named: integer files sRGB, float files linear.
    p.nuke = options.defaults == "nuke";
    bool needNuke = false;
    // Looks for an input that has a file but no space named for it. Inputs without a file do not
    // call for the defaults.
    for (int i = 0; i < 4; ++i) needNuke = needNuke || (!inputs[i].empty() && p.inputs[i].empty());
    const bool floatOutput = outputType == "exr" || dataType == "float" || dataType == "half";
    // Taken before needNuke is widened on the next line to cover the output as well; swapped,
    // describe would mention input defaults that no input uses.
    p.nukeInputs = p.nuke && needNuke;
    needNuke = p.nuke && (needNuke || p.output.empty());
    if (needNuke) {
        if (!p.config->hasRole(OCIO::ROLE_SCENE_LINEAR) ||
            !p.resolve(OCIO::ROLE_SCENE_LINEAR, "scene_linear", &p.floatSpace, error)) {
            *error = "--colorspace-defaults nuke: config '" + p.path + "' has no scene_linear role";
            return nullptr;
        }
        std::string ignored;
        // srgb_tx is tried first and sRGB only if that fails. The messages go to ignored, since
        // missing one of the two is no error.
        if (!p.resolve("srgb_tx", "", &p.integerSpace, &ignored) && !p.resolve("sRGB", "", &p.integerSpace, &ignored)) {
            *error = "--colorspace-defaults nuke: config '" + p.path +
                     "' has no sRGB space (srgb_tx or sRGB); name the spaces with --input-colorspace and "
                     "--output-colorspace";
            return nullptr;
        }
        // An exr, float or half output gets the linear space, other outputs the sRGB one. An
        // output space named by the user is kept.
        if (p.output.empty()) p.output = floatOutput ? p.floatSpace : p.integerSpace;
    }
    // Without a name or the nuke defaults the output is the working space, for which conversion
    // returns null and pixels are written as rendered.
    if (p.output.empty()) p.output = p.working;

    // The test after the conversions reads any text in error as a failure, so text from before
    // must go.
    error->clear();
    for (int i = 0; i < 4; ++i) {
        if (!p.inputs[i].empty()) p.inputConversions[i] = p.conversion(p.inputs[i], p.working, error);
    }
    if (needNuke) {
        p.fromInteger = p.conversion(p.integerSpace, p.working, error);
        p.fromFloat = p.conversion(p.floatSpace, p.working, error);
    }
    p.toOutput = p.conversion(p.working, p.output, error);
    // One test serves all the conversions above, because those that succeed leave error untouched.
    if (!error->empty()) return nullptr;
    return plan;
}

bool ColourPlan::converts() const { return impl_->converts; }

std::string ColourPlan::describe() const {
    const Impl& p = *impl_;
    std::string line = "colour: config '" + p.path + "'";
    for (int i = 0; i < 4; ++i) {
        if (!p.inputs[i].empty()) line += ", input " + std::to_string(i) + " " + p.inputs[i];
    }
    if (p.nukeInputs) {
        // With some input named, the defaults are said to hold for the "other inputs"; otherwise
        // for "inputs" as a whole.
        bool named = false;
        for (const std::string& space : p.inputs) named = named || !space.empty();
        line += std::string(named ? ", other inputs " : ", inputs ") + p.integerSpace + " (integer files) or " +
                p.floatSpace + " (float files)";
    }
    return line + ", working " + p.working + ", output " + p.output;
}

// Makes the same choice as convertInput without needing the image, so a change to the rule belongs
// in both. The reference points into the plan and lasts as long as it does.
const std::string& ColourPlan::inputSpace(int input, bool floatData) const {
    const Impl& p = *impl_;
    if (!p.inputs[input].empty()) return p.inputs[input];
    if (p.nuke && !p.integerSpace.empty()) return floatData ? p.floatSpace : p.integerSpace;
    return p.working;
}

// Converts the planes in place and returns the name of the space the file was taken to be in, not
// the one it is in afterwards. The name is returned even when no conversion was needed.
const std::string& ColourPlan::convertInput(int input, bool floatData, Image* image, int threads) const {
    const Impl& p = *impl_;
    // What an input gets when neither a name nor the nuke defaults apply: it is taken to be in the
    // working space already.
    const std::string* space = &p.working;
    const Conversion* conversion = nullptr;
    if (!p.inputs[input].empty()) {
        space = &p.inputs[input];
        conversion = p.inputConversions[input].get();
    } else if (p.nuke && !p.integerSpace.empty()) {
        space = floatData ? &p.floatSpace : &p.integerSpace;
        conversion = floatData ? p.fromFloat.get() : p.fromInteger.get();
    }
    const long w = image->box.w(), h = image->box.h();
    // Conversion needs red, green and blue together; an image that lacks one of them keeps its
    // values.
    const bool colour = !image->planes[0].empty() && !image->planes[1].empty() && !image->planes[2].empty();
    if (conversion && colour && w > 0 && h > 0) {
        conversion->planar(image->planes[0].data(), image->planes[1].data(), image->planes[2].data(), w, h, threads);
    }
    return *space;
}

// A frame carries its pixels either as a whole buffer, converted at once, or as a function that
// delivers rows, which is wrapped. A second call on the same frame would convert twice.
void ColourPlan::convertOutput(OutputFrame* frame, int threads) const {
    const Conversion* conversion = impl_->toOutput.get();
    if (!conversion) return;
    const long w = frame->box.w(), h = frame->box.h();
    if (w <= 0 || h <= 0) return;
    if (!frame->rgba.empty()) {
        // The buffer has no gaps between rows, so the row step is four floats per pixel times the
        // width.
        conversion->packed(frame->rgba.data(), w, h, 4 * w, threads);
        return;
    }
    // The wrapper set below holds a bare pointer to the plan's conversion, so the plan must
    // outlive the last pull of rows.
    if (!frame->rows) return;
    // Each band as it is pulled, before the encoder clamps it.
    frame->rows = [rows = std::move(frame->rows), conversion, w, threads](int y0, int y1, float* out,
                                                                          std::ptrdiff_t stride) {
        // The earlier function fills out first and the conversion then works on it in place. The
        // stride goes on unchanged, negative ones included, which packed can handle.
        rows(y0, y1, out, stride);
        conversion->packed(out, w, y1 - y0, stride, threads);
    };
}

void ColourPlan::describeFile(const std::array<std::string, 4>& inputSpaces,
                              std::vector<std::pair<std::string, std::string>>* metadata) const {
    const Impl& p = *impl_;
    // A PNG's writer stores the sRGB chunk only for the name "sRGB"; it is used when the config knows the
    // output space by it.
    std::string fileSpace = p.output;
    std::string srgb;
    std::string ignored;
    // If the output is srgb_tx and the config has "sRGB" as its alias, both resolve to one space
    // and the file says "sRGB". If the name is unknown or means another space, the output's own
    // name stays.
    if (p.outputType == "png" && p.resolve("sRGB", "", &srgb, &ignored) && srgb == p.output) fileSpace = "sRGB";
    metadata->emplace_back("oiio:ColorSpace", fileSpace);
    metadata->emplace_back("shaderwick:colorconfig", p.path);
    for (int i = 0; i < 4; ++i) {
        // Inputs with no space name get no entry.
        if (!inputSpaces[i].empty()) {
            metadata->emplace_back("shaderwick:colorspace:input" + std::to_string(i), inputSpaces[i]);
        }
    }
    metadata->emplace_back("shaderwick:colorspace:working", p.working);
    // Keeps the config's own name for the output, even where oiio:ColorSpace above was changed to
    // "sRGB".
    metadata->emplace_back("shaderwick:colorspace:output", p.output);
}

}  // namespace app
