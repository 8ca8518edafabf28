# Building the plug-in against a Nuke installation (NUKE_ROOT): its DDImage headers and libDDImage.so take the
# place of ddimage, with the C++ standard and library ABI that Nuke version's plug-ins are built with. The Nuke
# version comes from NUKE_VERSION when set, else from the SDK's version header, else from the folder name
# (Nuke15.1v3).

set(NUKE_VERSION "" CACHE STRING "The Nuke version NUKE_ROOT holds, major.minor (e.g. 15.1); read from NUKE_ROOT when empty")

if(NOT EXISTS "${NUKE_ROOT}/include/DDImage/Op.h" OR NOT EXISTS "${NUKE_ROOT}/libDDImage.so")
  message(FATAL_ERROR "shaderwick: error: NUKE_ROOT '${NUKE_ROOT}' holds no Nuke SDK (include/DDImage/Op.h and "
                      "libDDImage.so); set NUKE_ROOT to the folder of a Nuke installation, e.g. /usr/local/Nuke15.1v3")
endif()

set(sw_nuke_version "${NUKE_VERSION}")
set(sw_nuke_version_from "NUKE_VERSION")
set(sw_version_header "${NUKE_ROOT}/include/DDImage/ddImageVersionNumbers.h")
if(NOT sw_nuke_version AND EXISTS "${sw_version_header}")
  file(STRINGS "${sw_version_header}" sw_major REGEX "^#define[ \t]+kDDImageVersionMajorNum[ \t]+[0-9]+")
  file(STRINGS "${sw_version_header}" sw_minor REGEX "^#define[ \t]+kDDImageVersionMinorNum[ \t]+[0-9]+")
  string(REGEX REPLACE ".*[ \t]([0-9]+)$" "\\1" sw_major "${sw_major}")
  string(REGEX REPLACE ".*[ \t]([0-9]+)$" "\\1" sw_minor "${sw_minor}")
  if(sw_major MATCHES "^[0-9]+$" AND sw_minor MATCHES "^[0-9]+$")
    set(sw_nuke_version "${sw_major}.${sw_minor}")
    set(sw_nuke_version_from "${sw_version_header}")
  endif()
endif()
if(NOT sw_nuke_version)
  get_filename_component(sw_root_name "${NUKE_ROOT}" NAME)
  if(sw_root_name MATCHES "^Nuke([0-9]+)\\.([0-9]+)")
    set(sw_nuke_version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
    set(sw_nuke_version_from "the folder name ${sw_root_name}")
  endif()
endif()
if(NOT sw_nuke_version)
  message(FATAL_ERROR "shaderwick: error: cannot tell which Nuke version NUKE_ROOT '${NUKE_ROOT}' holds (no "
                      "DDImage/ddImageVersionNumbers.h, folder not named NukeX.YvZ); set NUKE_VERSION, e.g. "
                      "-DNUKE_VERSION=15.1")
endif()
if(NOT sw_nuke_version MATCHES "^([0-9]+)(\\.[0-9]+)?")
  message(FATAL_ERROR "shaderwick: error: NUKE_VERSION '${sw_nuke_version}' is not major.minor; set it as e.g. "
                      "-DNUKE_VERSION=15.1")
endif()
set(sw_nuke_major "${CMAKE_MATCH_1}")

# Nuke 14 plug-ins: GCC 9 with the old library ABI; Nuke 15 and 16: GCC 11 with the new one. All C++17.
if(sw_nuke_major STREQUAL "14")
  set(sw_nuke_abi 0)
  set(sw_nuke_gcc 9)
elseif(sw_nuke_major STREQUAL "15" OR sw_nuke_major STREQUAL "16")
  set(sw_nuke_abi 1)
  set(sw_nuke_gcc 11)
else()
  message(FATAL_ERROR "shaderwick: error: Nuke ${sw_nuke_version} (from ${sw_nuke_version_from}) is not a version "
                      "this plug-in builds for; it builds for Nuke 14, 15 and 16. If NUKE_ROOT holds one of "
                      "those, set NUKE_VERSION, e.g. -DNUKE_VERSION=15.1")
endif()
message(STATUS "Nuke ${sw_nuke_version} (from ${sw_nuke_version_from}): C++17, _GLIBCXX_USE_CXX11_ABI=${sw_nuke_abi}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_VERSION MATCHES "^${sw_nuke_gcc}\\.")
  message(STATUS "Nuke ${sw_nuke_major} plug-ins are built with GCC ${sw_nuke_gcc}; this is GCC "
                 "${CMAKE_CXX_COMPILER_VERSION} (set CMAKE_CXX_COMPILER to match)")
endif()

set(CMAKE_CXX_STANDARD 17)
add_compile_definitions(_GLIBCXX_USE_CXX11_ABI=${sw_nuke_abi})

# The SDK's library under the name the plug-in's libraries link.
add_library(ddimage SHARED IMPORTED GLOBAL)
set_target_properties(ddimage PROPERTIES IMPORTED_LOCATION "${NUKE_ROOT}/libDDImage.so"
                                         INTERFACE_INCLUDE_DIRECTORIES "${NUKE_ROOT}/include")
