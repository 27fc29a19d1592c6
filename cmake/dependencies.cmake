# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# The packages the tools and tests are built with, each from Debian.  A
# missing one stops the configure with the name of the Debian package that
# provides it.

# talvorin_missing(WHAT DEBIAN_PACKAGE [EXTRA...]): the configure-time error.
function(talvorin_missing what package)
  string(JOIN "" extra ${ARGN})
  message(FATAL_ERROR "${what} not found: install the Debian package ${package} "
                      "(apt-get install ${package})${extra}")
endfunction()

# The tools' header-only libraries.  CLI11 and nlohmann-json ship
# architecture-independent CMake packages that import header-only targets.
# Debian's toml++ package is per architecture and imports its compiled
# library, which an i386 build on an x86-64 host does not have; the tools
# use toml++ header-only, so only its header is looked for.
macro(talvorin_find_tool_dependencies)
  find_package(CLI11 2 CONFIG QUIET)
  if(NOT CLI11_FOUND)
    talvorin_missing("CLI11 (CLI11Config.cmake)" libcli11-dev)
  endif()
  find_package(nlohmann_json 3 CONFIG QUIET)
  if(NOT nlohmann_json_FOUND)
    talvorin_missing("nlohmann-json (nlohmann_jsonConfig.cmake)" nlohmann-json3-dev)
  endif()
  find_path(TALVORIN_TOMLPP_INCLUDE_DIR toml++/toml.h)
  if(NOT TALVORIN_TOMLPP_INCLUDE_DIR)
    talvorin_missing("toml++ (toml++/toml.h)" libtomlplusplus-dev)
  endif()
  if(NOT TARGET talvorin_tomlplusplus)
    add_library(talvorin_tomlplusplus INTERFACE)
    target_include_directories(talvorin_tomlplusplus SYSTEM INTERFACE "${TALVORIN_TOMLPP_INCLUDE_DIR}")
    target_compile_definitions(talvorin_tomlplusplus INTERFACE TOML_HEADER_ONLY=1)
  endif()
endmacro()

# GoogleTest, built from its sources for this build's architecture (Debian's
# compiled libgtest is for the host's alone).
macro(talvorin_add_googletest)
  set(TALVORIN_GOOGLETEST_DIR /usr/src/googletest CACHE PATH
      "GoogleTest sources, built with the tests for this build's architecture")
  if(NOT EXISTS "${TALVORIN_GOOGLETEST_DIR}/CMakeLists.txt")
    talvorin_missing("GoogleTest sources (${TALVORIN_GOOGLETEST_DIR})" googletest
                     ", or configure with -DBUILD_TESTING=OFF")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${TALVORIN_GOOGLETEST_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endmacro()

# libsystemd for the service's sd-bus and sd-event, for this build's
# architecture (find_library searches lib/<multiarch>).
macro(talvorin_find_service_dependencies)
  find_path(TALVORIN_SYSTEMD_INCLUDE_DIR systemd/sd-bus.h)
  find_library(TALVORIN_SYSTEMD_LIBRARY systemd)
  if(NOT TALVORIN_SYSTEMD_INCLUDE_DIR OR NOT TALVORIN_SYSTEMD_LIBRARY)
    if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "i386-linux-gnu")
      talvorin_missing("libsystemd (systemd/sd-bus.h, libsystemd.so)" libsystemd-dev:i386
                       ", or configure with -DTALVORIN_BUILD_SERVICE=OFF")
    else()
      talvorin_missing("libsystemd (systemd/sd-bus.h, libsystemd.so)" libsystemd-dev
                       ", or configure with -DTALVORIN_BUILD_SERVICE=OFF")
    endif()
  endif()
  if(NOT TARGET talvorin_libsystemd)
    add_library(talvorin_libsystemd INTERFACE)
    target_include_directories(talvorin_libsystemd SYSTEM INTERFACE "${TALVORIN_SYSTEMD_INCLUDE_DIR}")
    target_link_libraries(talvorin_libsystemd INTERFACE "${TALVORIN_SYSTEMD_LIBRARY}")
  endif()
endmacro()
