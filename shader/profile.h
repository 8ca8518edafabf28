// The rules a fragment text is built by: the node's own, Shadertoy's, or the node's with Shadertoy's as the
// fallback for texts written for Shadertoy.
#pragma once

enum class ShaderProfile : int {
    Auto = 0,       // the node's rules; a mainImage text that fails under them is built again as Shadertoy's
    Node = 1,       // the node's rules
    Shadertoy = 2,  // Shadertoy's inputs, types and GLSL version
};

// The item names of the "profile" control, in the order of ShaderProfile, ended by a null.
inline constexpr const char* kProfileNames[] = {"auto", "node", "shadertoy", nullptr};
