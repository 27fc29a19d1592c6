// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// Fuzzes the simulator's --fail parser: no crash, every refusal a message;
// an accepted rule has a kind and value in range, and its canonical spelling
// parses back to the same rule.
#include "model.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_sim_fail: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string spec(reinterpret_cast<const char *>(data), size);
    std::string why;
    const auto f = sim::parse_fault(spec, &why);
    if (!f) {
        check(!why.empty(), "a refusal without a message");
        return 0;
    }
    check(f->effect.kind == sim::Outcome::status || f->effect.kind == sim::Outcome::error ||
              f->effect.kind == sim::Outcome::ret,
          "a rule that is not status, errno or return");
    check(sim::failure_value_ok(f->effect.kind, f->effect.value), "a value out of range accepted");
    check(f->seen == 0, "a fresh rule that has already seen requests");
    std::string canonical = std::to_string(f->function) + ":" + std::to_string(f->subfunction);
    if (f->nth != 0)
        canonical += "#" + std::to_string(f->nth);
    canonical += "=" + sim::to_string(f->effect);
    std::string why2;
    const auto g = sim::parse_fault(canonical, &why2);
    check(g.has_value(), "the canonical spelling of an accepted rule is refused");
    check(*g == *f, "the canonical spelling parses to another rule");
    return 0;
}
