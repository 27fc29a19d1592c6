// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Fuzzes the simulator's profile parser with any text: no crash, no hang
// (libFuzzer's -timeout), every refusal a reason at a line of the text, in
// line order; an accepted profile saves to text that reads back to the same
// machine and is refused when cut short, and its faults carry only values
// --fail would accept.  Keys nested too deeply are refused before toml++
// recurses on them.
#include "profile.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_sim_profile: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    sim::Profile profile;
    const auto errors = sim::parse_profile(text, "fuzz.toml", profile);
    if (!errors.empty()) {
        // A reason may point just past the last line (end of input).
        const unsigned lines = 1 + static_cast<unsigned>(std::count(text.begin(), text.end(), '\n'));
        unsigned previous = 1;
        for (const tool::LineError &e : errors) {
            check(!e.reason.empty(), "a refusal without a reason");
            check(e.line >= 1 && e.line <= lines + 1, "a refusal without a line of the text");
            check(e.line >= previous, "refusals out of line order");
            previous = e.line;
        }
        return 0;
    }
    for (const sim::Fault &f : profile.faults) {
        check(f.effect.kind == sim::Outcome::status || f.effect.kind == sim::Outcome::error ||
                  f.effect.kind == sim::Outcome::ret,
              "a fault that is not status, errno or return");
        check(sim::failure_value_ok(f.effect.kind, f.effect.value), "a fault value --fail refuses");
    }
    const std::string saved = sim::format_profile(profile.machine);
    sim::Profile again;
    check(sim::parse_profile(saved, "saved.toml", again).empty(), "a saved profile does not read back");
    check(again.machine == profile.machine, "a saved profile reads back to another machine");
    // The same state cut short anywhere before its mark's line is complete
    // (dropping only the last newline leaves it whole) is refused.
    const std::string cut = saved.substr(0, 1 + size % (saved.size() - 2));
    sim::Profile partial;
    check(!sim::parse_profile(cut, "cut.toml", partial).empty(), "a saved profile cut short reads as complete");
    return 0;
}
