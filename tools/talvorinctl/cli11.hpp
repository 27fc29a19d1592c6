// CLI11 for talvorinctl, without <iostream>'s static initialiser.
//
// CLI11's headers include <iostream> only for std::cout and std::cerr as
// default arguments (App::exit) and in helpers this tool does not use.  With
// libstdc++ that include puts a static std::ios_base::Init into every
// translation unit, which builds the standard streams and the classic
// locale before main(): the largest part of static initialisation, paid by
// `talvorinctl --version` too.  The tool writes through stdio and string
// streams only (which set the locale up on first use), so the streams'
// declarations suffice.  Include this before any other header that brings
// in CLI11, and never use std::cout, std::cerr or App::exit's default
// streams here: nothing constructs them.  Other standard libraries get
// <iostream> as it is.
#pragma once

#include <version>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout, cerr, clog;
} // namespace std
#endif

#include <CLI/CLI.hpp>
