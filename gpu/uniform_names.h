// The uniform names the render pass feeds, as tables: alias groups (every name receives the same value) and the
// camera names with the CameraParams field each one carries.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "transfer/camera_params.h"

namespace uniform_names {

// An ordered list of names set one after the other with the same value.
struct AliasGroup {
    const char* label;
    std::array<const char*, 4> names;
    std::size_t count;

    constexpr const char* const* begin() const { return names.data(); }
    constexpr const char* const* end() const { return names.data() + count; }
};

inline constexpr AliasGroup kIteration{"iteration", {"iIteration", "Iteration", "iteration"}, 3};
inline constexpr AliasGroup kIterationCount{
    "iteration count", {"iIterationCount", "IterationCount", "iterationcount"}, 3};
inline constexpr AliasGroup kFrame{"frame", {"iFrame", "Frame", "frame"}, 3};
inline constexpr AliasGroup kTime{"time", {"iTime", "Time", "time"}, 3};
inline constexpr AliasGroup kMouse{"mouse", {"iMouse", "Mouse", "mouse"}, 3};
inline constexpr AliasGroup kResolution{"resolution", {"iResolution", "Resolution", "resolution"}, 3};
inline constexpr AliasGroup kTexture{"texture", {"iTexture", "Texture", "texture", "iChannel"}, 4};
inline constexpr AliasGroup kResolutionSelf{
    "own resolution", {"iResolutionSelf", "ResolutionSelf", "resolutionself"}, 3};
inline constexpr AliasGroup kFeedback{"feedback", {"iFeedback", "Feedback", "feedback"}, 3};

inline constexpr std::array<AliasGroup, 9> kAliasGroups{kIteration,  kIterationCount, kFrame,          kTime,    kMouse,
                                                        kResolution, kTexture,        kResolutionSelf, kFeedback};

enum class UniformType { Float, Vec2, Vec3, Mat4 };

// A camera uniform: its name, its GLSL type and where its floats start in CameraParams.
struct CameraUniform {
    const char* name;
    UniformType type;
    std::size_t offset;
};

// In the order of setting.
inline constexpr std::array<CameraUniform, 15> kCamera{{
    {"camFocalLength", UniformType::Float, offsetof(CameraParams, focalLength)},
    {"camPosition", UniformType::Vec3, offsetof(CameraParams, position)},
    {"camFilmBack", UniformType::Vec2, offsetof(CameraParams, filmBack)},
    {"camNear", UniformType::Float, offsetof(CameraParams, nearPlane)},
    {"camFar", UniformType::Float, offsetof(CameraParams, farPlane)},
    {"camFocalPoint", UniformType::Float, offsetof(CameraParams, focalPoint)},
    {"camFStop", UniformType::Float, offsetof(CameraParams, fStop)},
    {"camWinTranslate", UniformType::Vec2, offsetof(CameraParams, winTranslate)},
    {"camWinScale", UniformType::Vec2, offsetof(CameraParams, winScale)},
    {"camWinRoll", UniformType::Float, offsetof(CameraParams, winRoll)},
    {"camProjectionMode", UniformType::Float, offsetof(CameraParams, projectionMode)},
    {"camProjectionIsLinear", UniformType::Float, offsetof(CameraParams, projectionIsLinear)},
    {"camProjection", UniformType::Mat4, offsetof(CameraParams, projection)},
    {"camMatrix", UniformType::Mat4, offsetof(CameraParams, matrix)},
    {"camMatrixInv", UniformType::Mat4, offsetof(CameraParams, matrixInv)},
}};

// The first float of a camera uniform's value inside params.
inline const float* cameraValue(const CameraParams& params, const CameraUniform& uniform) {
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(&params) + uniform.offset);
}

// The inputs Shadertoy gives a shader, under Shadertoy's names and types. The Shadertoy profile declares each
// one that a text uses and does not declare itself, and feeds Shadertoy's values to them; the samplers are fed
// like the node's texture names (input k on unit k).
struct ShadertoyUniform {
    const char* name;
    const char* declaration;  // as inserted, newline included
};

inline constexpr std::array<ShadertoyUniform, 15> kShadertoy{{
    {"iResolution", "uniform vec3 iResolution;\n"},
    {"iTime", "uniform float iTime;\n"},
    {"iGlobalTime", "uniform float iGlobalTime;\n"},
    {"iTimeDelta", "uniform float iTimeDelta;\n"},
    {"iFrameRate", "uniform float iFrameRate;\n"},
    {"iFrame", "uniform int iFrame;\n"},
    {"iChannelTime", "uniform float iChannelTime[4];\n"},
    {"iChannelResolution", "uniform vec3 iChannelResolution[4];\n"},
    {"iMouse", "uniform vec4 iMouse;\n"},
    {"iDate", "uniform vec4 iDate;\n"},
    {"iSampleRate", "uniform float iSampleRate;\n"},
    {"iChannel0", "uniform sampler2D iChannel0;\n"},
    {"iChannel1", "uniform sampler2D iChannel1;\n"},
    {"iChannel2", "uniform sampler2D iChannel2;\n"},
    {"iChannel3", "uniform sampler2D iChannel3;\n"},
}};

// True for a name of kShadertoy.
constexpr bool isShadertoyName(std::string_view name) {
    for (const ShadertoyUniform& uniform : kShadertoy)
        if (name == uniform.name) return true;
    return false;
}

// True for a name the node sets itself: every alias name, the numbered texture and resolution names of inputs 0
// to 3, the camera names and Shadertoy's names. Such a name is never one of the shader's own parameters.
constexpr bool isNodeUniformName(std::string_view name) {
    for (const AliasGroup& group : kAliasGroups)
        for (const char* alias : group)
            if (name == alias) return true;
    if (name.size() >= 2 && name.back() >= '0' && name.back() <= '3') {
        const std::string_view stem = name.substr(0, name.size() - 1);
        for (const AliasGroup* group : {&kTexture, &kResolution})
            for (const char* alias : *group)
                if (stem == alias) return true;
    }
    for (const CameraUniform& uniform : kCamera)
        if (name == uniform.name) return true;
    return isShadertoyName(name);
}

// Number of floats of a type.
constexpr int componentCount(UniformType type) {
    switch (type) {
        case UniformType::Float:
            return 1;
        case UniformType::Vec2:
            return 2;
        case UniformType::Vec3:
            return 3;
        case UniformType::Mat4:
            return 16;
    }
    return 0;
}

}  // namespace uniform_names
