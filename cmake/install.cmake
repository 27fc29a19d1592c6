# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Install rules: the library with its SONAME links, the header, pkg-config
# and CMake package files, and the man pages.  DESTDIR and --prefix are
# honoured; files that name the prefix are written at install time.
#
# Components, one per binary package:
#   Runtime      the shared library (libtalvorin.so.2 and its file)
#   Development  header, unversioned link, talvorin.pc, CMake package, man 3
#   Tools        talvorinctl, talvorin-sim, their man pages (1, 5), completions
#   Service      talvorind and its files (tools/talvorind)
#   Python       the Python binding (bindings/python)
#   Settings     talvorin-settings, the window (apps/settings)
include(CMakePackageConfigHelpers)

# GNUInstallDirs picks lib/<multiarch> only for a native build with prefix
# /usr; a toolchain file (the i386 build) counts as cross-compiling and gets
# plain "lib".  Debian's loader searches lib/<multiarch> under both /usr and
# /usr/local, so use it there whenever CMAKE_INSTALL_LIBDIR was left at that
# plain default.  Decided at configure time, like GNUInstallDirs.
set(talvorin_libdir "${CMAKE_INSTALL_LIBDIR}")
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib"
   AND CMAKE_LIBRARY_ARCHITECTURE
   AND EXISTS /etc/debian_version
   AND CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  set(talvorin_libdir "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(talvorin_cmakedir "${talvorin_libdir}/cmake/talvorin")

install(TARGETS talvorin EXPORT talvorinTargets
  LIBRARY DESTINATION "${talvorin_libdir}"
    COMPONENT Runtime
    NAMELINK_COMPONENT Development)
install(FILES "${PROJECT_SOURCE_DIR}/include/talvorin.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT Development)

# CMake package: find_package(talvorin 2) gives talvorin::talvorin.  The
# version file accepts 2.x only, and only for the same pointer size.
install(EXPORT talvorinTargets NAMESPACE talvorin::
  DESTINATION "${talvorin_cmakedir}" COMPONENT Development)
# The config file also names the installed simulator, for
# talvorin_add_simulated_test().
set(talvorin_bindir "${CMAKE_INSTALL_BINDIR}")
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/talvorinConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/talvorinConfig.cmake"
  INSTALL_DESTINATION "${talvorin_cmakedir}"
  PATH_VARS talvorin_bindir)
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/talvorinConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/talvorinConfig.cmake"
  "${PROJECT_BINARY_DIR}/talvorinConfigVersion.cmake"
  DESTINATION "${talvorin_cmakedir}" COMPONENT Development)

# pkg-config: the prefix is known only when installing (cmake --install
# --prefix), so the file is configured then, in a directory of its own per
# destination so that installs to different places may run at once.
if(IS_ABSOLUTE "${talvorin_libdir}")
  set(talvorin_pc_dest "${talvorin_libdir}/pkgconfig")
else()
  set(talvorin_pc_dest "\${CMAKE_INSTALL_PREFIX}/${talvorin_libdir}/pkgconfig")
endif()
install(CODE "
  set(talvorin_pc_libdir [[${talvorin_libdir}]])
  set(talvorin_pc_includedir [[${CMAKE_INSTALL_INCLUDEDIR}]])
  set(talvorin_pc_bindir [[${CMAKE_INSTALL_BINDIR}]])
  foreach(dir talvorin_pc_libdir talvorin_pc_includedir talvorin_pc_bindir)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\\\${prefix}/\${\${dir}}\")
    endif()
  endforeach()
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])
  set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
  string(MD5 talvorin_pc_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(talvorin_pc \"${PROJECT_BINARY_DIR}/pkgconfig/\${talvorin_pc_key}/talvorin.pc\")
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/talvorin.pc.in]] \"\${talvorin_pc}\" @ONLY)
  file(INSTALL DESTINATION \"${talvorin_pc_dest}\" TYPE FILE FILES \"\${talvorin_pc}\")
  file(REMOVE_RECURSE \"${PROJECT_BINARY_DIR}/pkgconfig/\${talvorin_pc_key}\")
" COMPONENT Development)

# Man pages, written into the build tree at configure time: each page's
# header carries the release's date and version (@TALVORIN_RELEASE_DATE@,
# @PROJECT_VERSION@ in the sources).  Each exported name gets a one-line
# page that sources talvorin(3), so that "man talvorin_GetBiosInfo" finds it.
function(talvorin_install_man_page page component)
  get_filename_component(name "${page}" NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${name}")
  configure_file("${page}" "${PROJECT_BINARY_DIR}/man/man${section}/${name}" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/man/man${section}/${name}"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}" COMPONENT ${component})
endfunction()
set(talvorin_man3 "${CMAKE_INSTALL_MANDIR}/man3")
talvorin_install_man_page("${PROJECT_SOURCE_DIR}/man/talvorin.3" Development)
file(STRINGS "${PROJECT_SOURCE_DIR}/src/libtalvorin.map" talvorin_exports
  REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*;")
foreach(line IN LISTS talvorin_exports)
  string(REGEX REPLACE "^[ \t]+([A-Za-z0-9_]+);.*" "\\1" name "${line}")
  file(WRITE "${PROJECT_BINARY_DIR}/man/man3/${name}.3" ".so man3/talvorin.3\n")
  install(FILES "${PROJECT_BINARY_DIR}/man/man3/${name}.3"
    DESTINATION "${talvorin_man3}" COMPONENT Development)
endforeach()
# The tools' pages, sections 1 and 5, beside their sources.
if(TALVORIN_BUILD_TOOLS)
  file(GLOB talvorin_tool_pages CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/tools/*/*.1" "${PROJECT_SOURCE_DIR}/tools/*/*.5")
  # The service's pages go with the service.
  list(FILTER talvorin_tool_pages EXCLUDE REGEX "/talvorind/")
  foreach(page IN LISTS talvorin_tool_pages)
    talvorin_install_man_page("${page}" Tools)
  endforeach()
endif()

# "cmake --install --component NAME" for a part this build left out, or for
# a misspelled NAME, would install nothing and succeed: it fails instead,
# naming the option that builds the part.  A whole install says what it
# leaves out.  Each entry: COMPONENT=OPTION.
set(talvorin_components Runtime Development Tools Service Python Settings)
set(talvorin_left_out "")
if(NOT TALVORIN_BUILD_TOOLS)
  list(APPEND talvorin_left_out "Tools=TALVORIN_BUILD_TOOLS")
endif()
if(NOT TALVORIN_BUILD_SERVICE)
  list(APPEND talvorin_left_out "Service=TALVORIN_BUILD_SERVICE")
endif()
if(NOT TALVORIN_BUILD_PYTHON)
  list(APPEND talvorin_left_out "Python=TALVORIN_BUILD_PYTHON")
endif()
if(NOT TALVORIN_BUILD_SETTINGS)
  list(APPEND talvorin_left_out "Settings=TALVORIN_BUILD_SETTINGS")
endif()
install(CODE "
  set(components [[${talvorin_components}]])
  foreach(entry IN ITEMS ${talvorin_left_out})
    string(REPLACE = \";\" entry \"\${entry}\")
    list(GET entry 0 component)
    list(GET entry 1 option)
    set(why \"component \${component} was not built in ${PROJECT_BINARY_DIR} (\${option}=OFF)\")
    if(CMAKE_INSTALL_COMPONENT STREQUAL component)
      message(FATAL_ERROR \"\${why}: configure it with -D\${option}=ON and build it again\")
    elseif(NOT CMAKE_INSTALL_COMPONENT)
      message(STATUS \"Not installed: \${why}\")
    endif()
  endforeach()
  list(FIND components \"\${CMAKE_INSTALL_COMPONENT}\" known)
  if(CMAKE_INSTALL_COMPONENT AND known EQUAL -1)
    list(JOIN components \", \" known)
    message(FATAL_ERROR \"no install component \${CMAKE_INSTALL_COMPONENT}: the components are \${known}\")
  endif()
" ALL_COMPONENTS)
