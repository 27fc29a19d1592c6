// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "capture.hpp"

#include <cstdio>

namespace tool {

namespace {

// One memory stream for the life of the process, rewound for each capture:
// a call costs no allocation once the buffer has grown to the longest text.
struct Stream {
    char *buffer = nullptr;
    std::size_t size = 0;
    FILE *file = open_memstream(&buffer, &size);
    FILE *saved = nullptr;
};

Stream &stream()
{
    static Stream s;
    return s;
}

} // namespace

StdoutCapture::StdoutCapture()
{
    Stream &s = stream();
    if (!s.file || s.saved)
        return; // none to be had, or one capture already running
    std::rewind(s.file);
    s.saved = stdout;
    stdout = s.file;
    active_ = true;
}

std::string StdoutCapture::take()
{
    if (!active_)
        return {};
    active_ = false;
    Stream &s = stream();
    stdout = s.saved;
    s.saved = nullptr;
    // The stream's size is where it was written up to, once flushed.
    if (std::fflush(s.file) != 0)
        return {};
    const long end = std::ftell(s.file);
    return end > 0 ? std::string(s.buffer, static_cast<std::size_t>(end)) : std::string();
}

StdoutCapture::~StdoutCapture()
{
    take();
}

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace tool
