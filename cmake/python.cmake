# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# talvorin_install_python(PACKAGE NAME FILES file... [DIRECTORIES dir...] COMPONENT C)
# installs the pure-Python package NAME (its FILES) and DIRECTORIES (a
# .dist-info) into the interpreter's dist-packages.
#
# Debian's Python reads /usr/lib/python3/dist-packages for the packages of
# the system and /usr/local/lib/python3.N/dist-packages for the rest.  The
# prefix may change at install time (cmake --install --prefix), so the
# directory is chosen then, unless TALVORIN_PYTHON_INSTALL_DIR names it.
set(TALVORIN_PYTHON_INSTALL_DIR "" CACHE STRING
    "where Python packages are installed, relative to the prefix (empty: lib/python3/dist-packages for /usr, else lib/python3.N/dist-packages)")

function(talvorin_install_python)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PACKAGE;COMPONENT" "FILES;DIRECTORIES")
  install(CODE "
    set(dir [[${TALVORIN_PYTHON_INSTALL_DIR}]])
    if(NOT dir)
      if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
        set(dir lib/python3/dist-packages)
      else()
        set(dir lib/python3.${Python3_VERSION_MINOR}/dist-packages)
      endif()
    endif()
    if(NOT IS_ABSOLUTE \"\${dir}\")
      set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    endif()
    set(files [[${arg_FILES}]])
    file(INSTALL DESTINATION \"\${dir}/${arg_PACKAGE}\" TYPE FILE FILES \${files})
    set(dirs [[${arg_DIRECTORIES}]])
    if(dirs)
      file(INSTALL DESTINATION \"\${dir}\" TYPE DIRECTORY FILES \${dirs})
    endif()
  " COMPONENT ${arg_COMPONENT})
endfunction()
