// The two built-in shader texts: the fixed vertex shader and the default fragment shader (an opaque red image).
#pragma once

inline constexpr const char* kDefaultFragmentText =
    "#version 120\nuniform float iTime;\nuniform vec2 iResolution;\nvoid main(){\n    gl_FragColor = vec4(1, 0, 0, "
    "1);\n};\n";
inline constexpr const char* kVertexShaderText =
    "void main(){\n    vec3 pos = gl_Vertex.xyz;    gl_Position = vec4(pos, 1.0);\n};\n";
