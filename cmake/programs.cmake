# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# talvorin_install_program(TARGET DESTINATION COMPONENT): installs an
# executable that finds the library through its build-tree RUNPATH.
# Installed by install(TARGETS), CMake would end that RUNPATH in an empty
# entry (a trailing ':', room it keeps for the edit at install time), and an
# empty entry makes the loader search the current directory: a library
# planted there would be loaded by the build tree's programs.  The file is
# installed as a program instead, and its RUNPATH removed from the copy.
function(talvorin_install_program target destination component)
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${destination} COMPONENT ${component})
  install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")"
          COMPONENT ${component})
endfunction()
