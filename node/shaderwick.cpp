// The node's state, its description to the host, its controls and its host cycle: validation, request,
// open and the pixel engine.
#include "node/shaderwick.h"

#include <DDImage/Black.h>
#include <DDImage/CameraOp.h>
#include <DDImage/ChannelSet.h>
#include <DDImage/Hash.h>
#include <DDImage/Knob.h>
#include <DDImage/Knobs.h>
#include <DDImage/Op.h>
#include <DDImage/OutputContext.h>
#include <DDImage/Row.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "common/messages.h"
#include "common/printable.h"
#include "gpu/context.h"
#include "gpu/glfw_owner.h"
#include "gpu/limits.h"
#include "gpu/passes.h"
#include "gpu/render.h"
#include "gpu/uniform_names.h"
#include "shader/compile_error.h"
#include "shader/default_texts.h"
#include "shader/listing.h"
#include "shader/parameters.h"
#include "shader/passes.h"
#include "shader/profile.h"
#include "shader/program.h"
#include "shader/shader_file.h"
#include "shader/source_clean.h"
#include "transfer/capture.h"

using namespace DD::Image;

namespace {

// Milliseconds of wall time, for the timing lines.
std::int64_t clockMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

float secondsSince(std::int64_t startMs) { return static_cast<float>(clockMilliseconds() - startMs) / 1000.0f; }

// The node's cleaning step by `rules`: shaderCode takes the text without a byte-order mark; with auto-cleaning
// on, cleanedCode and timeDependent take the cleaned text and its time test, and the wrapper notice is printed
// when it applies and `notice` is set; compileSource designates what is to be compiled.
void cleanByRules(Shaderwick& node, const char* text, const CleanRules& rules, bool notice) {
    node.shaderCode = withoutByteOrderMark(text ? text : "");
    if (!node.autoCleanup) {
        node.compileSource = node.shaderCode.c_str();
        return;
    }
    CleanedSource cleaned = autoCleanSource(node.shaderCode, rules);
    if (cleaned.wrapperAppended && notice) std::cout << msg::kWrapperNotice << '\n';
    node.cleanedCode = std::move(cleaned.text);
    node.timeDependent = cleaned.timeDependent;
    node.compileSource = node.cleanedCode.c_str();
}

// The outcome of one compile of the node's text.
struct BuildAttempt {
    bool built = false;  // both shaders compiled and the program linked
    ProgramLogs logs;
    std::string lines;  // the listing and the driver's logs, printed only for the build that is kept
};

// Cleans `text` by `rules` (when auto-cleaning is on; the wrapper notice only when `notice`), then compiles it
// into node.program, a new program object.
// Context: the node's context must be current.
BuildAttempt compileAttempt(Shaderwick& node, const char* text, const CleanRules& rules, bool notice) {
    BuildAttempt attempt;
    cleanByRules(node, text, rules, notice);
    std::ostringstream lines;
    if (node.debug) printNumberedSource(lines, node.compileSource);
    node.program = compileProgram(node.vertexShaderSource, node.compileSource, lines, &attempt.logs);
    attempt.built = attempt.logs.vertexCompiled && attempt.logs.fragmentCompiled && attempt.logs.linked;
    attempt.lines = lines.str();
    return attempt;
}

// The saved names of the fixed controls, in declaration order; the parameters' controls follow the last.
// A parameter's control may not take one of these names.
constexpr const char* kFixedControls[] = {"format",
                                          "use_input0_format",
                                          "debug",
                                          "autocleanup",
                                          "shader_file",
                                          "fragment_shader_code",
                                          "recompile_shader",
                                          "framerate",
                                          "mouseposition",
                                          "numiterations",
                                          "profile",
                                          "start_frame",
                                          "filter0",
                                          "wrap0",
                                          "filter1",
                                          "wrap1",
                                          "filter2",
                                          "wrap2",
                                          "filter3",
                                          "wrap3"};
constexpr const char* kLastFixedControl = kFixedControls[std::size(kFixedControls) - 1];

}  // namespace

Shaderwick::Shaderwick(DD::Image::Node* node)
    : Iop(node),
      useInput0Format(false),
      shaderFile(""),
      timeDependent(true),
      debug(false),
      autoCleanup(true),
      vertexShaderSource(kVertexShaderText),
      fragmentShaderCode(kDefaultFragmentText),
      compileSource(kDefaultFragmentText),
      frameRate(24.0f),
      mousePosition{0.0f, 0.0f},
      numIterations(1),
      profile(static_cast<int>(ShaderProfile::Auto)),
      camera(defaultCameraParams()),
      renderFbo(0),
      finalFbo(0),
      renderTexture(0),
      finalTexture(0),
      renderTargetsReady(false),
      window(nullptr),
      program(0),
      vertexArray(0),
      vertexBuffer(0),
      contextReady(false),
      programReady(false),
      shadertoyInUse(false),
      parameterSource(kDefaultFragmentText),
      parameterControlCount(0),
      startFrame(1),
      inputFilter{1, 1, 1, 1},
      inputWrap{0, 0, 0, 0},
      programText(false),
      simulationValid(false),
      simulatedFrame(0) {}

Shaderwick::~Shaderwick() {
    releaseInputBuffers();
    endContext();
}

const char* Shaderwick::Class() const { return msg::kClassName; }
const char* Shaderwick::displayName() const { return msg::kClassName; }
const char* Shaderwick::node_help() const { return msg::kHelp; }

const char* Shaderwick::input_label(int n, char*) const {
    switch (n) {
        case 0:
            return "iTexture0";
        case 1:
            return "iTexture1";
        case 2:
            return "iTexture2";
        case 3:
            return "iTexture3";
        case 4:
            return "cam";
        default:
            return "iTexture";
    }
}

Op* Shaderwick::default_input(int n) const {
    if (n == 4) return nullptr;
    return Iop::default_input(n);
}

bool Shaderwick::test_input(int n, Op* op) const {
    std::cout << msg::kTriedInput << n << std::endl;
    if (n != 4) return Iop::test_input(n, op);
    std::cout << msg::kTriedCam << std::endl;
    return dynamic_cast<CameraOp*>(op) != nullptr;
}

void Shaderwick::knobs(Knob_Callback f) {
    declareFixedControls(f);
    // The parameters' controls follow from the text the controls hold when they are built: a node restored from a
    // script, which hears of no change, gets them back this way.
    readParameters();
    parameterControlCount = add_knobs(declareParameterControls, this, f);
}

void Shaderwick::declareFixedControls(Knob_Callback f) {
    Format_knob(f, &formats, "format");
    Bool_knob(f, &useInput0Format, "use_input0_format", "Use format of input 0");
    Bool_knob(f, &debug, "debug", "Debug logging");
    SetFlags(f, Knob::STARTLINE);
    Bool_knob(f, &autoCleanup, "autocleanup", "Auto-clean shader code");
    File_knob(f, &shaderFile, "shader_file", "Shader file");
    SetFlags(f, Knob::STARTLINE);
    Divider(f);
    Multiline_String_knob(f, &fragmentShaderCode, "fragment_shader_code", "Fragment Shader", 100);
    SetFlags(f, Knob::NO_ANIMATION);
    Button(f, "recompile_shader", "Recompile Shader");
    SetFlags(f, Knob::STARTLINE);
    Divider(f);
    Float_knob(f, &frameRate, "framerate", "Frame rate");
    XY_knob(f, mousePosition, "mouseposition", "Mouse position");
    Int_knob(f, &numIterations, "numiterations", "Number of iterations");
    Enumeration_knob(f, &profile, kProfileNames, "profile", "Shader profile");
    Int_knob(f, &startFrame, "start_frame", "Start frame");
    static const char* const filterControls[][2] = {
        {"filter0", "Filter 0"}, {"filter1", "Filter 1"}, {"filter2", "Filter 2"}, {"filter3", "Filter 3"}};
    static const char* const wrapControls[][2] = {
        {"wrap0", "Wrap 0"}, {"wrap1", "Wrap 1"}, {"wrap2", "Wrap 2"}, {"wrap3", "Wrap 3"}};
    for (int i = 0; i < 4; ++i) {
        Enumeration_knob(f, &inputFilter[i], kFilterNames, filterControls[i][0], filterControls[i][1]);
        Enumeration_knob(f, &inputWrap[i], kWrapNames, wrapControls[i][0], wrapControls[i][1]);
    }
}

void Shaderwick::declareParameterControls(void* node, Knob_Callback f) {
    for (const auto& value : static_cast<Shaderwick*>(node)->parameters) {
        const ShaderParameter& p = value->parameter;
        const char* name = p.control.c_str();
        const char* label = p.label.empty() ? p.uniform.c_str() : p.label.c_str();
        switch (p.type) {
            case ParameterType::Float:
                Float_knob(f, value->floats, name, label);
                break;
            case ParameterType::Int:
                Int_knob(f, &value->integer, name, label);
                break;
            case ParameterType::Bool:
                Bool_knob(f, &value->flag, name, label);
                break;
            case ParameterType::Vec2:
                XY_knob(f, value->floats, name, label);
                break;
            case ParameterType::Vec3:
                if (p.color)
                    Color_knob(f, value->floats, name, label);
                else
                    XYZ_knob(f, value->floats, name, label);
                break;
            case ParameterType::Vec4:
                if (p.color)
                    AColor_knob(f, value->floats, name, label);
                else
                    MultiFloat_knob(f, value->floats, 4, name, label);
                break;
        }
        if (p.hasRange) SetRange(f, p.minimum, p.maximum);
        if (!p.tooltip.empty()) Tooltip(f, p.tooltip.c_str());
    }
}

namespace {

void setDefault(ParameterValue& v) {
    for (int i = 0; i < 4; ++i) v.floats[i] = static_cast<float>(v.parameter.defaults[static_cast<std::size_t>(i)]);
    v.integer = static_cast<int>(v.parameter.defaults[0]);
    v.flag = v.parameter.defaults[0] != 0.0;
}

bool atDefault(const ParameterValue& v) {
    ParameterValue d = v;
    setDefault(d);
    switch (v.parameter.type) {
        case ParameterType::Int:
            return v.integer == d.integer;
        case ParameterType::Bool:
            return v.flag == d.flag;
        default:
            return std::equal(v.floats, v.floats + parameterComponents(v.parameter.type), d.floats);
    }
}

}  // namespace

std::vector<std::string> Shaderwick::fixedControlNames() {
    return std::vector<std::string>(std::begin(kFixedControls), std::end(kFixedControls));
}

void Shaderwick::updateParameters() {
    if (!readParameters()) return;
    if (Knob* anchor = knob(kLastFixedControl))
        parameterControlCount = replace_knobs(anchor, parameterControlCount, declareParameterControls, this);
}

bool Shaderwick::readParameters() {
    const char* text = fragmentShaderCode ? fragmentShaderCode : "";
    if (parameterSource == text) return false;
    parameterSource = text;
    std::vector<std::string> fixed = fixedControlNames();
    // The host's wrapper adds these beside the node's own.
    for (const char* name : {"channels", "maskChannelInput", "invert_mask", "mix"}) fixed.emplace_back(name);
    // A program's passes are Shadertoy's texts, which have no parameters of their own.
    const ParameterDiscovery found =
        isProgramText(parameterSource)
            ? ParameterDiscovery{}
            : discoverParameters(parameterSource, uniform_names::isNodeUniformName, [&](std::string_view name) {
                  return std::find(fixed.begin(), fixed.end(), name) != fixed.end();
              });
    for (const std::string& notice : found.notices) std::cout << notice << std::endl;

    const bool same = found.parameters.size() == parameters.size() &&
                      std::equal(parameters.begin(), parameters.end(), found.parameters.begin(),
                                 [](const auto& value, const ShaderParameter& p) { return value->parameter == p; });
    if (same) return false;

    // Looked up by name: a text may hold tens of thousands of parameters.
    std::unordered_map<std::string_view, const ParameterValue*> given;
    for (const auto& old : parameters)
        if (!atDefault(*old)) given.emplace(old->parameter.uniform, old.get());
    std::vector<std::unique_ptr<ParameterValue>> next;
    next.reserve(found.parameters.size());
    for (const ShaderParameter& p : found.parameters) {
        auto value = std::make_unique<ParameterValue>();
        value->parameter = p;
        setDefault(*value);
        const auto old = given.find(p.uniform);
        if (old != given.end() && old->second->parameter.type == p.type) {
            std::copy(old->second->floats, old->second->floats + 4, value->floats);
            value->integer = old->second->integer;
            value->flag = old->second->flag;
        }
        next.push_back(std::move(value));
    }
    // The old values stay alive until the controls that point at them are gone.
    retiredParameters = std::move(next);
    parameters.swap(retiredParameters);
    return true;
}

int Shaderwick::knob_changed(Knob* knob) {
    if (knob->is("shader_file")) {
        // A file that cannot be read leaves the text control as it was: the user's shader is not wiped.
        if (loadShaderFile()) {
            if (Knob* text = this->knob("fragment_shader_code")) text->set_text(shaderCode.c_str());
        }
        programReady = false;
        updateParameters();
        return 1;
    }
    if (knob->is("fragment_shader_code") || knob->is("autocleanup") || knob->is("profile")) {
        programReady = false;
        updateParameters();
        return 1;
    }
    if (knob->is("recompile_shader")) {
        programReady = false;
        rebuildProgram();
        return 1;
    }
    if (knob->is("format") || knob->is("use_input0_format")) {
        programReady = false;
        return 1;
    }
    return Iop::knob_changed(knob);
}

void Shaderwick::logMessage(std::string message) {
    if (debug) std::cout << message << std::endl;
}

bool Shaderwick::loadShaderFile() {
    const char* path = shaderFile ? shaderFile : "";
    if (readShaderFile(path, shaderCode)) {
        shaderFileText = withoutByteOrderMark(shaderCode);
        return true;
    }
    // An empty path names no file: the control was cleared, which is not worth a message.
    if (*path) std::cerr << msg::kCannotReadShaderFile << path << "'" << std::endl;
    return false;
}

void Shaderwick::cleanShaderSource(const char* text) { cleanByRules(*this, text, CleanRules{}, true); }

void Shaderwick::printNumberedSource(const char* text) {
    if (debug) ::printNumberedSource(std::cout, text);
}

void Shaderwick::rebuildProgram() {
    programReady = false;
    if (!contextReady || !window) return;
    CurrentContext current(window);
    if (program != 0) deleteProgram(program);
    program = 0;
    deletePassProgram();
    programText = isProgramText(fragmentShaderCode ? fragmentShaderCode : "");
    if (programText) {
        buildPassProgram();
        return;
    }

    const ShaderProfile chosen = profile == static_cast<int>(ShaderProfile::Node)        ? ShaderProfile::Node
                                 : profile == static_cast<int>(ShaderProfile::Shadertoy) ? ShaderProfile::Shadertoy
                                                                                         : ShaderProfile::Auto;
    CleanRules shadertoyRules;
    shadertoyRules.shadertoy = true;
    shadertoyRules.versionLine = shadertoyVersionLine();
    const CleanRules nodeRules;
    CleanRules rules = chosen == ShaderProfile::Shadertoy ? shadertoyRules : nodeRules;
    BuildAttempt attempt = compileAttempt(*this, fragmentShaderCode, rules, true);

    // A text that fails by the node's rules gets a second build: a mainImage text (with "auto") by Shadertoy's
    // rules, any other without the node's declarations of names it declares itself (it fails by redeclaring
    // them). A text that builds by the node's rules is never built again, so it renders as it always has.
    if (!attempt.built && chosen != ShaderProfile::Shadertoy && autoCleanup) {
        CleanRules ownFirst;
        ownFirst.ownDeclarationsWin = true;
        bool retry = false;
        if (chosen == ShaderProfile::Auto && isMainImageText(stripComments(shaderCode))) {
            rules = shadertoyRules;
            retry = true;
        } else if (autoCleanSource(shaderCode, ownFirst).text != cleanedCode) {
            rules = ownFirst;
            retry = true;
        }
        if (retry) {
            deleteProgram(program);
            attempt = compileAttempt(*this, fragmentShaderCode, rules, false);
        }
    }
    shadertoyInUse = rules.shadertoy;
    if (shadertoyInUse) std::cout << msg::kShadertoyNotice << std::endl;
    // Each line of a listing or log ends with a flush, as when printed straight away; the wrapper notice alone
    // does not flush.
    if (!attempt.lines.empty()) std::cout << attempt.lines << std::flush;

    if (program != 0) programReady = true;
    buildError.clear();
    if (!attempt.built) {
        // Cleaning is deterministic, so the line map is rebuilt here rather than kept for every build.
        std::vector<Diagnostic> diagnostics;
        if (autoCleanup) {
            CleanedSource cleaned = autoCleanSource(shaderCode, rules);
            buildError = programErrorMessage(attempt.logs, &cleaned);
            diagnostics = programDiagnostics(attempt.logs, cleaned.text, shaderCode, &cleaned, sourceName());
        } else {
            buildError = programErrorMessage(attempt.logs, nullptr);
            diagnostics = programDiagnostics(attempt.logs, shaderCode, shaderCode, nullptr, sourceName());
        }
        std::cerr << formatDiagnostics(diagnostics) << std::flush;
        if (buildError.empty()) buildError = msg::kBuildFailed;
    } else if (program == 0) {
        buildError = msg::kNoProgramObject;
    }
}

bool Shaderwick::createContext() {
    contextReady = false;
    const int width = outputBuffer ? outputBuffer->width : 1;
    const int height = outputBuffer ? outputBuffer->height : 1;
    if (!::createContext(width, height, window, vertexArray, vertexBuffer, std::cerr)) return false;
    contextReady = true;
    return true;
}

void Shaderwick::endContext() {
    // Every GL object of the context is deleted before the window goes: the input buffers' textures (each buffer
    // makes the context current itself), the output and feedback textures, then the node's own objects.
    releaseInputBuffers();
    for (Framebuffer* buffer : {outputBuffer.get(), feedbackBuffer.get()}) {
        if (!buffer) continue;
        buffer->deleteTexture();
        // Until a new context exists the buffers hold no window of the ended one.
        buffer->setWindow(nullptr);
    }
    if (window) {
        CurrentContext current(window);
        deleteRenderTargets({renderFbo, finalFbo, renderTexture, finalTexture, renderTargetsReady});
        deleteProgram(program);
        deletePassProgram();
        deleteQuad(vertexArray, vertexBuffer);
    }
    ::endContext(window);
    contextReady = false;
    // Names of the ended context name nothing in the next one.
    renderTargetsReady = false;
    programReady = false;
    program = 0;
    vertexArray = 0;
    vertexBuffer = 0;
}

bool Shaderwick::createRenderTargets() {
    return ::createRenderTargets({renderFbo, finalFbo, renderTexture, finalTexture, renderTargetsReady},
                                 outputBuffer->width, outputBuffer->height, std::cout);
}

void Shaderwick::drawQuad() { ::drawQuad(outputBuffer->width, outputBuffer->height); }

bool Shaderwick::renderShader() {
    std::vector<ParameterUniform> values;
    values.reserve(parameters.size());
    for (const auto& value : parameters) {
        const ShaderParameter& p = value->parameter;
        const bool integer = p.type == ParameterType::Int || p.type == ParameterType::Bool;
        values.push_back({p.uniform.c_str(), integer ? 0 : parameterComponents(p.type), value->floats,
                          p.type == ParameterType::Bool ? static_cast<int>(value->flag) : value->integer});
    }
    UniformInputs inputs{numIterations,           frameRate, {mousePosition[0], mousePosition[1]},
                         outputContext().frame(), camera,    inputBuffers,
                         feedbackBuffer.get()};
    inputs.shadertoy = shadertoyInUse;
    if (shadertoyInUse) inputs.startFrame = startFrame;
    for (int i = 0; i < 4; ++i) {
        inputs.inputFilter[i] = inputFilter[i];
        inputs.inputWrap[i] = inputWrap[i];
        inputs.inputOpaque[i] = shadertoyInUse && withoutAlpha(i);
    }
    for (int i = 0; i < 4; ++i) inputs.inputWithoutImage[i] = dynamic_cast<Black*>(input(i)) != nullptr;
    inputs.parameters = &values;
    return ::renderShader(window, program, vertexBuffer,
                          {renderFbo, finalFbo, renderTexture, finalTexture, renderTargetsReady}, *outputBuffer, inputs,
                          debug, std::cout, [this] { return aborted(); });
}

void Shaderwick::captureImageInput(int i) {
    if (static_cast<int>(inputBuffers.size()) <= i) inputBuffers.resize(i + 1);
    ::captureImageInput(
        input(i), i, window, debug, mousePosition, [this](const std::string& line) { logMessage(line); },
        inputBuffers[i]);
}

void Shaderwick::captureCamera() {
    // The camera is not an image: Iop::input would not give it.
    if (!::captureCamera(Op::input(4), camera)) std::cout << msg::kNoCamera << std::endl;
}

void Shaderwick::releaseInputBuffers() { inputBuffers.clear(); }

bool Shaderwick::checkSizes(int width, int height) {
    sizeError.clear();
    GpuLimits limits;
    if (!contextLimits(window, &limits)) return true;
    std::string why = outputSizeError(width, height, limits);
    for (int i = 0; i < 4 && why.empty(); ++i) {
        Iop* in = input(i);
        // The host's black image is never uploaded.
        if (!in || dynamic_cast<Black*>(in)) continue;
        why = inputSizeError(i, in->format().width(), in->format().height(), limits);
    }
    if (why.empty()) return true;
    sizeError = why;
    error("%s", sizeError.c_str());
    return false;
}

void Shaderwick::_validate(bool for_real) {
    sizeError.clear();
    for (int i = 0; i < 5; ++i) {
        if (Op* op = Op::input(i)) op->validate(for_real);
    }
    int wantedWidth = 0;
    int wantedHeight = 0;
    if (useInput0Format) {
        copy_info();
    } else {
        const Format& chosen = *formats.format();
        info_.format(chosen);
        info_.full_size_format(*formats.fullSizeFormat());
        info_.channels(Mask_RGBA);
        info_.set(chosen.x(), chosen.y(), chosen.r(), chosen.t());
        wantedWidth = chosen.width();
        wantedHeight = chosen.height();
    }
    const bool firstValidation = !outputBuffer;
    if (firstValidation) {
        outputBuffer.reset(new Framebuffer());
        feedbackBuffer.reset(new Framebuffer());
        renderTargetsReady = false;
    }
    Iop* input0 = input(0);
    if (!input0) return;
    if (useInput0Format) {
        wantedWidth = input0->format().width();
        wantedHeight = input0->format().height();
    }
    // The limits are read once, from a context made for it: GLFW is held meanwhile, so that the node's own
    // context made next does not initialise it again. A size beyond them changes nothing.
    glfw_owner::Hold hold(!window && !contextLimitsKnown());
    if (!checkSizes(wantedWidth, wantedHeight)) return;
    // New buffers measure 1 x 1; the first validation creates the context whatever the size, so that a
    // 1 x 1 output renders too.
    if (!firstValidation && wantedWidth == outputBuffer->width && wantedHeight == outputBuffer->height) return;

    outputBuffer->setSize(wantedWidth, wantedHeight);
    feedbackBuffer->setSize(wantedWidth, wantedHeight);
    renderTargetsReady = false;
    programReady = false;
    endContext();
    releaseInputBuffers();
    createContext();
    if (contextReady) {
        outputBuffer->setWindow(window);
        outputBuffer->createTexture();
        feedbackBuffer->setWindow(window);
        feedbackBuffer->createTexture();
    }
}

void Shaderwick::_request(int, int, int, int, ChannelMask, int count) {
    for (int i = 0; i < 4; ++i) {
        if (Iop* in = input(i)) {
            const IopInfo& box = in->info();
            in->request(box.x(), box.y(), box.r(), box.t(), Mask_RGBA, count);
        }
    }
}

void Shaderwick::_open() {
    // The buffers of the last open stay until the captures have compared their inputs with them: an input that
    // has not changed keeps its buffer and texture, an absent one loses its buffer.
    if (!sizeError.empty()) {
        error("%s", sizeError.c_str());
        return;
    }
    inputBuffers.resize(5);
    const std::int64_t copyStart = clockMilliseconds();
    for (int i = 0; i < 5; ++i) {
        if (debug) std::cout << msg::kInputNumber << i << std::endl;
        if (i < 4) {
            captureImageInput(i);
        } else {
            captureCamera();
        }
    }
    std::cout << msg::kCopyTime << secondsSince(copyStart) << std::endl;
    if (aborted()) {
        discardImage();
        return;
    }

    if (!contextReady) {
        error("%s", msg::kNoContext);
        return;
    }
    const std::int64_t renderStart = clockMilliseconds();
    if (programReady && programText) {
        // A pass read from a file of its own may have changed since the build.
        const ProgramRead read = readProgram(withoutByteOrderMark(fragmentShaderCode), programFolder());
        if (!read.error.empty() || programKey(read.program) != passProgramKey) programReady = false;
    }
    if (!programReady) rebuildProgram();
    if (programText) {
        // A program that does not build, or cannot reach the frame, gives no image.
        const bool done = buildError.empty() && renderPassProgram();
        std::cout << msg::kRenderTime << secondsSince(renderStart) << std::endl;
        if (!buildError.empty()) error("%s", buildError.c_str());
        if (!done || aborted()) discardImage();
        return;
    }
    const bool rendered = renderShader();
    std::cout << msg::kRenderTime << secondsSince(renderStart) << std::endl;
    if (aborted()) {
        discardImage();
        return;
    }
    if (!buildError.empty()) {
        error("%s", buildError.c_str());
    } else if (!rendered) {
        error("%s", msg::kTargetIncomplete);
    }
}

void Shaderwick::_close() {
    // The host is done with the frame: the input copies and the read-back block go. The context, the program and the
    // textures stay for the next open.
    releaseInputBuffers();
    if (outputBuffer) outputBuffer->pixelBlock.reset();
    discardImage();
}

void Shaderwick::discardImage() {
    if (!outputBuffer) return;
    outputBuffer->heldPixels = 0;
    outputBuffer->heldComponents = 0;
}

void Shaderwick::engine(int y, int x, int r, ChannelMask channels, Row& row) {
    if (r <= x) return;  // an empty (or reversed) span writes nothing
    const Framebuffer* out = outputBuffer.get();
    const float* store = out ? out->pixels() : nullptr;
    if (!store || out->heldPixels <= 0) {
        foreach (z, channels) {
            float* values = row.writable(z);
            std::fill(values + x, values + r, 0.18f);
        }
        return;
    }
    // Columns 0 to W - 1 of rows 0 to H - 1 are the rendered image; everything else reads 0: the columns and rows
    // of a data window larger than the format, and whatever the store does not reach (it may have been read back
    // at an earlier, smaller size). Positions are 64-bit: y x W exceeds int for large images.
    const std::int64_t width = out->width;
    const std::int64_t rowStart = static_cast<std::int64_t>(y) * width;
    std::int64_t from = r;  // columns from to to - 1 come from the store
    std::int64_t to = r;
    if (y >= 0 && y < out->height && width > 0) {
        const std::int64_t first = std::max<std::int64_t>(x, 0);
        const std::int64_t end = std::min({static_cast<std::int64_t>(r), width, out->heldPixels - rowStart});
        if (first < end) {
            from = first;
            to = end;
        }
    }
    foreach (z, channels) {
        if (z < Chan_Red || z > Chan_Alpha) continue;
        float* values = row.writable(z);
        std::fill(values + x, values + from, 0.0f);
        if (from < to) {
            const float* component = store + 4 * (rowStart + from) + colourIndex(z);
            for (std::int64_t X = from; X < to; ++X) values[X] = component[4 * (X - from)];
        }
        std::fill(values + to, values + r, 0.0f);
    }
}

void Shaderwick::append(Hash& hash) {
    if (timeDependent || isProgramText(fragmentShaderCode ? fragmentShaderCode : ""))
        hash.append(outputContext().frame());
}

std::string Shaderwick::sourceName() const {
    const char* path = shaderFile ? shaderFile : "";
    return *path && shaderFileText == shaderCode ? path : msg::kCodeName;
}

std::string Shaderwick::programFolder() const {
    const std::string path = shaderFile ? shaderFile : "";
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

void Shaderwick::deletePassProgram() {
    for (unsigned object : passPrograms) deleteProgram(object);
    passPrograms.clear();
    deletePassTargets(passTargets);
    simulationValid = false;
}

void Shaderwick::buildPassProgram() {
    shaderCode = withoutByteOrderMark(fragmentShaderCode ? fragmentShaderCode : "");
    compileSource = shaderCode.c_str();
    timeDependent = true;
    shadertoyInUse = true;
    buildError.clear();
    passProgramKey.clear();
    const ProgramRead read = readProgram(shaderCode, programFolder());
    if (!read.error.empty()) {
        buildError = read.error;
        return;
    }
    passProgram = read.program;
    for (std::size_t k = 0; k < passProgram.textures.size(); ++k)
        std::cout << msg::kProgramInput << k << " stands for '" << printable(passProgram.textures[k]) << "'"
                  << std::endl;

    // Whatever "profile" and "autocleanup" say: the passes are Shadertoy's texts and need its declarations.
    CleanRules rules;
    rules.shadertoy = true;
    rules.versionLine = shadertoyVersionLine();
    std::ostringstream lines;
    for (const Pass& pass : passProgram.passes) {
        const PassSource source = passSource(passProgram, pass);
        const CleanedSource cleaned = autoCleanSource(source.text, rules);
        if (debug) {
            lines << pass.name << ":" << std::endl;
            ::printNumberedSource(lines, cleaned.text.c_str());
        }
        ProgramLogs logs;
        passPrograms.push_back(compileProgram(vertexShaderSource, cleaned.text.c_str(), lines, &logs));
        if (passPrograms.back() == 0) {
            buildError = msg::kNoProgramObject;
            break;
        }
        if (!logs.vertexCompiled || !logs.fragmentCompiled || !logs.linked) {
            const int commonLines = source.commonLines;
            buildError =
                programErrorMessage(logs, &cleaned, [&](int line) { return passLineName(pass, commonLines, line); });
            const std::string passPath = pass.file.empty() ? pass.name : pass.file;
            const std::string commonPath = passProgram.commonFile.empty() ? "Common" : passProgram.commonFile;
            const auto owner = [&](int line) {
                return line <= commonLines ? std::make_pair(commonPath, line)
                                           : std::make_pair(passPath, line - commonLines);
            };
            std::cerr << formatDiagnostics(
                             programDiagnostics(logs, cleaned.text, source.text, &cleaned, passPath, owner))
                      << std::flush;
            if (buildError.empty()) buildError = msg::kBuildFailed;
            break;
        }
    }
    if (!lines.str().empty()) std::cout << lines.str() << std::flush;
    if (!buildError.empty()) {
        for (unsigned object : passPrograms) deleteProgram(object);
        passPrograms.clear();
        return;
    }
    passProgramKey = programKey(passProgram);
    programReady = true;
}

bool Shaderwick::renderPassProgram() {
    if (numIterations != 1) {
        error("%s", msg::kProgramIterations);
        return false;
    }
    const int frame = static_cast<int>(std::floor(outputContext().frame()));
    if (frame < startFrame) {
        error("%s%d (start_frame); frame %d is before it", msg::kFrameBeforeStart, startFrame, frame);
        return false;
    }
    const int w = outputBuffer->width;
    const int h = outputBuffer->height;
    CurrentContext current(window);
    if (!passTargets.ready || passTargets.width != w || passTargets.height != h) {
        deletePassTargets(passTargets);
        simulationValid = false;
        if (!createPassTargets(passTargets, passProgram.buffersUsed, w, h)) {
            error("%s", msg::kTargetIncomplete);
            return false;
        }
    }
    // Everything that changes what the buffers hold; a change starts the simulation again.
    std::ostringstream key;
    key << passProgramKey.size() << ':' << passProgramKey << '|' << frameRate << ' ' << mousePosition[0] << ' '
        << mousePosition[1] << ' ' << startFrame << ' ' << w << 'x' << h;
    for (int i = 0; i < 4; ++i) key << ' ' << (input(i) ? input(i)->hash().value() : 0);
    if (key.str() != simulationKey) simulationValid = false;

    int from = frame;
    if (!simulationValid || frame != simulatedFrame + 1) {
        simulationValid = false;
        clearPassTargets(passTargets);
        from = startFrame;
        if (frame > startFrame)
            std::cout << msg::kPreRoll << frame - startFrame << (frame - startFrame == 1 ? " frame (" : " frames (")
                      << startFrame << " to " << frame - 1 << ") before frame " << frame << std::endl;
    }
    RenderTargets image{renderFbo, finalFbo, renderTexture, finalTexture, renderTargetsReady};
    ProgramFrame values;
    values.frameRate = frameRate;
    values.mousePosition[0] = mousePosition[0];
    values.mousePosition[1] = mousePosition[1];
    values.inputBuffers = &inputBuffers;
    for (int i = 0; i < 4; ++i) values.inputOpaque[i] = withoutAlpha(i);
    for (int f = from; f <= frame; ++f) {
        if (aborted()) return false;
        values.frame = f - startFrame;
        // A frame that does not complete leaves the buffers part-way through it.
        simulationValid = false;
        if (!renderProgramFrame(window, passProgram, passPrograms, passTargets, vertexBuffer, image,
                                f == frame ? outputBuffer.get() : nullptr, values, debug, std::cout)) {
            error("%s", msg::kTargetIncomplete);
            return false;
        }
        // Each frame that completes is one the next request may continue from.
        simulatedFrame = f;
        simulationValid = true;
        simulationKey = key.str();
    }
    return true;
}

bool Shaderwick::withoutAlpha(int i) {
    Iop* in = input(i);
    return in && !dynamic_cast<Black*>(in) && !in->channels().contains(Chan_Alpha);
}
