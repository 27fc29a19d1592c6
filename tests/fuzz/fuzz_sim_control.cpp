// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Fuzzes the lines of talvorin-sim --control, one input a connection's lines:
// no crash; a refused line has a reason and changes nothing; after every
// line the machine and its rules as show writes them read back the same.
#include "control.hpp"
#include "profile.hpp"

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
        std::fprintf(stderr, "fuzz_sim_control: %s\n", what);
        std::abort();
    }
}

bool same_rules(const std::vector<sim::Fault> &a, const std::vector<sim::Fault> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].function != b[i].function || a[i].subfunction != b[i].subfunction || a[i].nth != b[i].nth ||
            !(a[i].effect == b[i].effect))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    sim::Firmware fw(sim::default_machine(), {});
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const sim::Machine before = fw.machine();
        const std::vector<sim::Fault> rules = fw.faults();
        const sim::ControlResult r = sim::apply_control(fw, line);
        if (!r.ok) {
            check(!r.why.empty(), "a refusal without a reason");
            check(fw.machine() == before && same_rules(fw.faults(), rules), "a refused line changed something");
            continue;
        }
        check(r.wait == 0 || !r.changed, "a wait that changed the machine");
        sim::Profile shown;
        check(sim::parse_profile(sim::format_profile(fw.machine(), fw.faults()), "show", shown).empty(),
              "show wrote what the profile reader refuses");
        check(shown.machine == fw.machine() && same_rules(shown.faults, fw.faults()),
              "show read back as another machine");
    }
    return 0;
}
