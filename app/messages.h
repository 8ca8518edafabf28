// The command-line host's message texts, kept together so that the program and its tests use the same characters.
#pragma once

namespace msg {
namespace cli {

inline constexpr const char* kProgram = "shaderwick";
inline constexpr const char* kErrorPrefix = "shaderwick: error: ";
inline constexpr const char* kUsageHint = " (see 'shaderwick render --help')";
inline constexpr const char* kNoDisplay = "no display: run under xvfb-run -a, or set DISPLAY";

}  // namespace cli
}  // namespace msg
