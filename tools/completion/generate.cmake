# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# Run at build time (cmake -P): writes BASH_OUTPUT from TEMPLATE with
# @RECORD_COMMANDS@ replaced by what GENERATOR prints, and ZSH_OUTPUT from
# ZSH_TEMPLATE around it, for TOOL whose completion function is FUNCTION.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE RECORD_COMMANDS RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR RECORD_COMMANDS STREQUAL "")
  message(FATAL_ERROR "${GENERATOR} printed no record commands (${status})")
endif()
file(READ ${TEMPLATE} BASH)
string(FIND "${BASH}" "@RECORD_COMMANDS@" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE} has no @RECORD_COMMANDS@")
endif()
string(REPLACE "@RECORD_COMMANDS@" "${RECORD_COMMANDS}" BASH "${BASH}")
file(WRITE ${BASH_OUTPUT} "${BASH}")
configure_file(${ZSH_TEMPLATE} ${ZSH_OUTPUT} @ONLY)
