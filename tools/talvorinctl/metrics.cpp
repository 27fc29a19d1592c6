// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// talvorinctl metrics: every setting and record in the Prometheus text
// exposition format (version 0.0.4), for node_exporter's textfile
// collector.  Every value is a gauge; a query that fails leaves its samples
// out and counts in talvorin_query_errors, so that a scrape always gets a
// well-formed file.
#include "calls.hpp"
#include "commands.hpp"

#include <cstdio>
#include <string>

namespace ctl {

namespace {

// One metric family: its HELP and TYPE lines, then its samples.
class Family {
public:
    Family(const char *name, const char *help)
        : name_(name), text_(std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n")
    {
    }
    // labels: already written as name="value",... (values need no escaping:
    // they are the tool's own names and numbers).
    void sample(const std::string &labels, std::uint64_t value)
    {
        text_ += name_ + (labels.empty() ? "" : "{" + labels + "}") + " " + std::to_string(value) + "\n";
    }
    const std::string &text() const { return text_; }

private:
    std::string name_, text_;
};

std::string label(const char *name, const std::string &value)
{
    return std::string(name) + "=\"" + value + "\"";
}

} // namespace

std::string metrics(Firmware &fw, Output &out)
{
    unsigned errors = 0;
    // What a library call printed goes to the output's warnings, not into
    // the exposition on standard output.
    const auto ok = [&](auto &&f) {
        const int rc = call(out, f);
        errors += rc != 0;
        return rc;
    };

    Family modes("talvorin_power_mode", "The power expenditure mode per selector (0, 1, 2; 3 for another byte).");
    for (talvorin_PowerSelector sel : {PWRSEL_LOW, PWRSEL_HIGH}) {
        talvorin_PowerMode mode = 0;
        if (ok([&] { return fw.power(sel, &mode); }) == 0)
            modes.sample(label("selector", selector_name(sel)), mode);
    }

    Family items("talvorin_display_item_on", "Whether a display item is on (1) or off (0), per read selector.");
    for (talvorin_StateSelector sel = STATESEL_0; sel <= STATESEL_1; ++sel)
        for (talvorin_DisplayItem item = DISPITEM_0; item <= DISPITEM_5; ++item) {
            std::int32_t on = 0;
            if (ok([&] { return fw.display_state(sel, item, &on); }) == 0)
                items.sample(label("selector", std::to_string(sel)) + "," + label("item", std::to_string(item)),
                             on != 0);
        }

    // Each record's members under the record's key, read with its fixed
    // argument as the service reads it (refresh with mode 0); the display
    // capability, one per selector, has a family of its own so that each
    // family keeps one set of labels.
    Family fields("talvorin_record_field",
                  "A member of a system information record, by record and member name (flags 0 or 1).");
    Family capability("talvorin_display_capability",
                      "A member of the display capability record, per read selector.");
    for (const tool::RecordQuery &q : tool::record_queries) {
        auto r = tool::stamped(q);
        tool::LibraryOutput printed;
        const int rc = fw.query(q, q.fixed_argument, r, printed);
        out.library_lines(printed.lines);
        // A record filled in part gives its first table; a capability the
        // library did not recognise is filled all the same.
        const bool in_part = rc != 0 && tool::filled_in_part(q, r);
        errors += rc != 0 && rc != TALVORIN_E_BADREPLY;
        if (rc != 0 && !in_part && rc != TALVORIN_E_BADREPLY)
            continue;
        const bool is_capability = q.argument == "selector";
        const std::string where = is_capability ? label("selector", std::to_string(q.fixed_argument))
                                                : label("record", std::string(q.key));
        for (const tool::NamedField *f : in_part ? tool::members_of(q.requests[0].table) : tool::members_of(q))
            (is_capability ? capability : fields)
                .sample(where + "," + label("field", std::string(f->name)), tool::member_value(*f, r));
    }

    Family query_errors("talvorin_query_errors",
                        "Library calls that failed in this reading; what they would have given is left out.");
    query_errors.sample("", errors);
    Family info("talvorin_library_info", "The library's version, as a label; always 1.");
    info.sample(label("version", library_version()), 1);
    return modes.text() + items.text() + fields.text() + capability.text() + query_errors.text() + info.text();
}

void add_metrics(CLI::App &app, Context &ctx)
{
    auto *cmd = command(app, "metrics", "Print every setting and record for Prometheus (text exposition format)");
    cmd->callback(ctx.act(
        Access::read,
        [](Firmware &fw, Output &out) {
            const std::string text = metrics(fw, out);
            std::fwrite(text.data(), 1, text.size(), stdout);
        },
        [&ctx] {
            return ctx.json.empty() ? std::string() : std::string("metrics prints Prometheus text, not JSON: leave out --json");
        }));
}

} // namespace ctl
