// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The library's query records, one row each: the call that fills it, its C
// type, the profile tables whose named fields are its members, talvorinctl's
// command and JSON key, and talvorind's property.  talvorinctl's queries and
// its --bus mapping, and talvorind's snapshot and properties, are made from
// it; a test holds it against talvorin.h.  A new query record is one row
// here, and its members in named_fields.hpp.
#pragma once

#include "named_fields.hpp"
#include "talvorin.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// A record of any query, as bytes: large and aligned enough for each.
struct RecordBytes {
    alignas(std::uint32_t) std::array<unsigned char, 32> bytes{};
    void *data() { return bytes.data(); }
    const void *data() const { return bytes.data(); }
    friend bool operator==(const RecordBytes &, const RecordBytes &) = default;
};

struct RecordQuery {
    std::string_view key;      // talvorinctl's JSON key ("display_info")
    std::string_view command;  // talvorinctl's command and messages ("display-info"); "" when shown by another
    std::string_view help;     // the command's line in --help
    std::string_view c_type;   // "talvorin_DisplayInfo"
    std::string_view call;     // "talvorin_GetDisplayInfo"
    std::string_view property; // talvorind's property
    std::array<std::string_view, 2> tables; // the profile tables of its members, in order ("" for none)
    std::uint32_t size;        // sizeof the record
    // The call's argument besides the descriptor and the record: its name in
    // the JSON ("" for none) and the value talvorind reads it with.
    std::string_view argument;
    std::uint32_t fixed_argument;
    // A 16-bit member set to 0xffff before the call (above any value the
    // library stores there); changed after a failed call, it tells that the
    // call filled the members of tables[0] and none of tables[1].  "": the
    // record is filled whole or not at all.
    std::string_view filled_in_part_by;
    int (*query)(int fd, std::uint32_t argument, void *record);
};

namespace detail {

template <typename Record, int (*Get)(int, Record *)>
int plain(int fd, std::uint32_t, void *r)
{
    return Get(fd, static_cast<Record *>(r));
}

template <typename Record, typename Argument, int (*Get)(int, Argument, Record *)>
int with(int fd, std::uint32_t argument, void *r)
{
    return Get(fd, static_cast<Argument>(argument), static_cast<Record *>(r));
}

} // namespace detail

// In the order talvorinctl show makes them.
inline constexpr RecordQuery record_queries[] = {
    {"bios", "bios", "BIOS information", "talvorin_BiosInfo", "talvorin_GetBiosInfo", "Bios", {"bios", "bios_sub8"},
     sizeof(talvorin_BiosInfo), "", 0, "wWord3High", detail::plain<talvorin_BiosInfo, talvorin_GetBiosInfo>},
    {"cpu", "cpu", "CPU information", "talvorin_CpuInfo", "talvorin_GetCpuInfo", "Cpu", {"cpu", ""},
     sizeof(talvorin_CpuInfo), "", 0, "", detail::plain<talvorin_CpuInfo, talvorin_GetCpuInfo>},
    {"display_info", "display-info", "Display information", "talvorin_DisplayInfo", "talvorin_GetDisplayInfo",
     "DisplayInfo", {"display_info", ""}, sizeof(talvorin_DisplayInfo), "", 0, "",
     detail::plain<talvorin_DisplayInfo, talvorin_GetDisplayInfo>},
    {"docking", "docking", "Docking information", "talvorin_DockingInfo", "talvorin_GetDockingInfo", "Docking",
     {"docking", ""}, sizeof(talvorin_DockingInfo), "", 0, "",
     detail::plain<talvorin_DockingInfo, talvorin_GetDockingInfo>},
    {"ultrabay", "ultrabay", "Ultrabay information", "talvorin_UltrabayInfo", "talvorin_GetUltrabayInfo",
     "Ultrabay", {"ultrabay", ""}, sizeof(talvorin_UltrabayInfo), "", 0, "",
     detail::plain<talvorin_UltrabayInfo, talvorin_GetUltrabayInfo>},
    {"sensor", "sensor", "Sensor information", "talvorin_SensorInfo", "talvorin_GetSensorInfo", "Sensor",
     {"sensor", ""}, sizeof(talvorin_SensorInfo), "", 0, "",
     detail::plain<talvorin_SensorInfo, talvorin_GetSensorInfo>},
    {"refresh", "refresh", "Screen refresh information", "talvorin_ScreenRefreshInfo",
     "talvorin_GetScreenRefreshInfo", "Refresh", {"refresh", ""}, sizeof(talvorin_ScreenRefreshInfo), "mode", 0, "",
     detail::with<talvorin_ScreenRefreshInfo, std::uint16_t, talvorin_GetScreenRefreshInfo>},
    {"slave", "slave", "Slave controller information", "talvorin_SlaveControllerInfo",
     "talvorin_GetSlaveControllerInfo", "Slave", {"slave", ""}, sizeof(talvorin_SlaveControllerInfo), "", 0, "",
     detail::plain<talvorin_SlaveControllerInfo, talvorin_GetSlaveControllerInfo>},
    // Shown within talvorinctl display, one per selector.
    {"capability", "", "", "talvorin_DisplayCapability", "talvorin_GetDisplayCapability", "DisplayCapability0",
     {"display.selector0", ""}, sizeof(talvorin_DisplayCapability), "selector", STATESEL_0, "",
     detail::with<talvorin_DisplayCapability, talvorin_StateSelector, talvorin_GetDisplayCapability>},
    {"capability", "", "", "talvorin_DisplayCapability", "talvorin_GetDisplayCapability", "DisplayCapability1",
     {"display.selector1", ""}, sizeof(talvorin_DisplayCapability), "selector", STATESEL_1, "",
     detail::with<talvorin_DisplayCapability, talvorin_StateSelector, talvorin_GetDisplayCapability>},
};
inline constexpr std::size_t record_query_count = std::size(record_queries);

// The row of a property, or nullptr.
const RecordQuery *find_record_query(std::string_view property);

// The row that talvorinctl's command of this name shows, or nullptr.
const RecordQuery *record_of_command(std::string_view command);

// The capability row of a display selector (0 or 1).
const RecordQuery &capability_query(talvorin_StateSelector sel);

// The record's members by name, in the record's order: those of its
// tables[0], then of tables[1].
std::vector<const NamedField *> members_of(const RecordQuery &q);

// The members of one table of the record (values without a member left out).
std::vector<const NamedField *> members_of(std::string_view table);

// A record for its query: zero, cbStruct = size, and the member that tells a
// record filled in part set to 0xffff.
RecordBytes stamped(const RecordQuery &q);

// A typed record, size-stamped for its query.
template <typename Record>
Record stamped()
{
    Record r{};
    r.cbStruct = sizeof r;
    return r;
}

// True when a failed call filled tables[0]'s members (see filled_in_part_by).
bool filled_in_part(const RecordQuery &q, const RecordBytes &r);

// The members a call that returned status wrote into r: every one on
// success and with TALVORIN_E_BADREPLY (the record filled all the same),
// tables[0]'s for a record filled in part, none otherwise.
std::vector<const NamedField *> members_written(const RecordQuery &q, const RecordBytes &r, int status);

// What the library printed during one query: its lines, and the names of
// the BCD members that hold a byte it stored unchanged for not being BCD.
struct LibraryOutput {
    std::vector<std::string> lines;
    std::vector<std::string> not_bcd;
    friend bool operator==(const LibraryOutput &, const LibraryOutput &) = default;
};

// Makes the query q on fd into r (stamped for it) with what the library
// prints captured into out; its status.
int run_query(const RecordQuery &q, int fd, std::uint32_t argument, RecordBytes &r, LibraryOutput &out);

// The BCD members written (members_written) that hold a raw byte: one the
// library's warnings in printed name ("...: Warning: value 0x1a ..."), each
// owned in member order by the first member that holds it and is not BCD
// itself, or a value above 99, which no BCD byte decodes to.
std::vector<std::string> not_bcd(const RecordQuery &q, const RecordBytes &r, int status, std::string_view printed);

// A member's value: the unsigned integer it holds, zero-extended; a
// Form::byte_pair member's first two bytes as high << 8 | low.
std::uint32_t member_value(const NamedField &f, const RecordBytes &r);

// Stores a value as member_value() reads it (a pair's terminating byte is
// left as it is).
void set_member(const NamedField &f, RecordBytes &r, std::uint32_t v);

} // namespace tool
