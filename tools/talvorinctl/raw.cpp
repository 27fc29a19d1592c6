// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorinctl raw: one request block as given, sent through ioctl_smapi,
// and the reply block printed.  A request the library makes to read goes
// as it is; anything else may write, so it needs --yes and the device lock.
#include "calls.hpp"
#include "commands.hpp"
#include "number.hpp"
#include "requests.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

namespace ctl {

namespace {

// The inputs a request carries after its function and sub-function: the
// words of the block from word1 on (extra carries none).
constexpr std::size_t first_input = static_cast<std::size_t>(tool::Word::word1);
constexpr std::size_t argument_count = 2 + tool::word_count - first_input;

} // namespace

void raw(int fd, Output &out, smapi_block b)
{
    Json request{{"function", b.function}, {"subfunction", b.subfunction}};
    const tool::Words inputs = tool::reply_words(b);
    for (std::size_t i = first_input; i < tool::word_count; ++i)
        request[std::string(tool::word_names[i])] = inputs[i];
    char title[48];
    std::snprintf(title, sizeof title, "raw 0x%02x/0x%02x", b.function, b.subfunction);
    const int rc = call(out, [&] { return ioctl_smapi(fd, &b); });
    // The block holds the reply also when the firmware reported an error.
    Section s(title);
    s.data("request", request);
    s.field("result", rc == 0 ? "ok" : status_text(rc), rc);
    Json reply = Json::object();
    const auto f = [&](std::string_view name, std::uint32_t v, unsigned bits) {
        const std::string key(name);
        s.row(key, tool::hex(v, static_cast<int>(bits / 4)));
        reply[key] = v;
    };
    f("status", b.status, 8);
    const tool::Words words = tool::reply_words(b);
    for (std::size_t i = 0; i < tool::word_count; ++i)
        f(tool::word_names[i], words[i], tool::word_bits[i]);
    s.data("reply", reply);
    out.put("raw", s);
    if (rc != 0)
        out.error("raw", rc);
}

std::string raw_guard(const smapi_block &b)
{
    if (tool::is_library_read(b))
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "function 0x%02x sub-function 0x%02x%s", b.function, b.subfunction,
                  tool::is_read_pair(b) ? " with these inputs" : "");
    return "raw: " + std::string(text) + " is not one of the library's read queries; add --yes (-y) to send it";
}

void add_raw(CLI::App &app, Context &ctx)
{
    auto *raw_cmd = command(app, "raw", "Send one request through ioctl_smapi and print the reply block");
    // FUNCTION, SUBFUNCTION, then the inputs by their words' names: WORD1 ...
    std::array<std::string, argument_count> names{"FUNCTION", "SUBFUNCTION"};
    std::array<std::uint64_t, argument_count> max{0xFF, 0xFF};
    for (std::size_t i = first_input; i < tool::word_count; ++i) {
        const std::size_t a = 2 + i - first_input;
        for (const char c : tool::word_names[i])
            names[a] += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        max[a] = (std::uint64_t{1} << tool::word_bits[i]) - 1;
    }
    auto args = std::make_shared<std::array<std::string, argument_count>>();
    auto yes = std::make_shared<bool>(false);
    raw_cmd->add_flag("-y,--yes", *yes, "Send a request that is not one of the library's read queries");
    for (std::size_t i = 0; i < args->size(); ++i) {
        auto *o = raw_cmd->add_option(names[i], (*args)[i])->type_name("NUMBER")->check(number(max[i]));
        if (i < 2)
            o->required();
    }
    const auto block = [args] {
        const auto arg = [&](std::size_t i) { return (*args)[i].empty() ? 0 : number_value((*args)[i]); };
        smapi_block b{};
        b.function = static_cast<std::uint8_t>(arg(0));
        b.subfunction = static_cast<std::uint8_t>(arg(1));
        tool::Words inputs = tool::reply_words(b); // extra is the sub-function's byte
        for (std::size_t i = first_input; i < tool::word_count; ++i)
            inputs[i] = static_cast<std::uint32_t>(arg(2 + i - first_input));
        tool::set_reply_words(b, inputs);
        return b;
    };
    raw_cmd->callback(ctx.act(
        [block] { return raw_guard(block()).empty() ? Access::read : Access::write; },
        [block](const Firmware &fw, Output &out) {
            const int fd = fw.fd();
            if (fd < 0)
                return needs_device(out, "raw", "raw");
            // A request that may write waits for any read-modify-write under
            // way, which would otherwise write over it.
            if (raw_guard(block()).empty())
                return raw(fd, out, block());
            DeviceLock lock(fd);
            if (lock.error() != 0)
                return lock.report(out, "raw", "raw");
            raw(fd, out, block());
        },
        [block, yes] { return *yes ? std::string() : raw_guard(block()); }));
}

} // namespace ctl
