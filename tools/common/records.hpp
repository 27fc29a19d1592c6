// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The library's query records, one row each: the call that fills it, its C
// type, talvorinctl's command and JSON key, talvorind's property, and the
// firmware requests the call makes with their reply fields, each a member
// of the record.  The simulator's model and profiles, talvorinctl's
// queries, dump and --bus mapping, and talvorind's snapshot and properties
// are made from it; a test holds it against talvorin.h.  A new query
// record is one row here.
#pragma once

#include "requests.hpp"
#include "talvorin.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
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
    std::string_view key{};      // talvorinctl's JSON key ("display_info")
    std::string_view command{};  // talvorinctl's command and messages ("display-info"); "" when shown by another
    std::string_view property{}; // talvorind's property
    std::string_view c_type{};   // "talvorin_DisplayInfo"
    std::string_view call{};     // "talvorin_GetDisplayInfo"
    std::uint32_t size = 0;      // sizeof the record
    int (*query)(int fd, std::uint32_t argument, void *record) = nullptr;
    // The call's argument besides the descriptor and the record: its name in
    // the JSON ("" for none) and the value talvorind reads it with.
    std::string_view argument{};
    std::uint32_t fixed_argument = 0;
    // A 16-bit member set to 0xffff before the call (above any value the
    // library stores there); changed after a failed call, it tells that the
    // call filled the members of requests[0] and none of requests[1].  "":
    // the record is filled whole or not at all.
    std::string_view filled_in_part_by{};
    // The requests the call makes, in order, their fields the record's
    // members (table "" for none).  The command's line in --help is the
    // first one's label.
    ReadRequest requests[2];
};

// A member of a record of talvorin.h: its name as written there, its place.
#define TOOL_MEMBER(type, member) ::tool::Member{#member, offsetof(type, member), sizeof(type::member)}

namespace detail {

// A call of the library, as RecordQuery::query makes it.
template <auto Get>
struct Call;

template <typename Record, int (*Get)(int, Record *)>
struct Call<Get> {
    using record = Record;
    static int query(int fd, std::uint32_t, void *r) { return Get(fd, static_cast<Record *>(r)); }
};

template <typename Argument, typename Record, int (*Get)(int, Argument, Record *)>
struct Call<Get> {
    using record = Record;
    static int query(int fd, std::uint32_t argument, void *r)
    {
        return Get(fd, static_cast<Argument>(argument), static_cast<Record *>(r));
    }
};

template <typename Record, auto Get>
constexpr std::uint32_t size_for()
{
    static_assert(std::is_same_v<Record, typename Call<Get>::record>, "the call fills another record");
    return sizeof(Record);
}

// A display selector's fields: the capability record's two members, then
// the six items, each read by a call of its own.
constexpr NamedFields display_fields()
{
    return list(bit(TOOL_MEMBER(talvorin_DisplayCapability, fWord2Bit0), Word::word2, 0),
                of(TOOL_MEMBER(talvorin_DisplayCapability, eKind), Form::kind, Word::word2, 0, 8),
                bit(value("item0"), Word::word2, 8), bit(value("item1"), Word::word2, 9),
                bit(value("item2"), Word::word2, 10), bit(value("item3"), Word::word2, 14),
                bit(value("item4"), Word::word2, 15), bit(value("item5"), Word::dword4, 0));
}

// A row's record and the call that fills it.
#define TOOL_CALL(type, function)                                                                               \
    .c_type = #type, .call = #function, .size = ::tool::detail::size_for<type, function>(),                     \
    .query = ::tool::detail::Call<function>::query

// A row's request: its profile table, its label in messages, its function
// and sub-function; then what it carries in (Input, word1), the simulator's
// built-in answer (defaults) and the fields of the reply.
inline constexpr RecordQuery record_rows[] = {
    // BCD pairs 20 26, 12 31 and 1 05, with something in the unused upper
    // halves of dword4 and dword5.
    {.key = "bios", .command = "bios", .property = "Bios", TOOL_CALL(talvorin_BiosInfo, talvorin_GetBiosInfo),
     .filled_in_part_by = "wWord3High",
     .requests = {{.table = "bios", .label = "BIOS information", .function = SMAPI_FN_SYSINFO,
                   .subfunction = SMAPI_SUB_SYSINFO_BIOS,
                   .defaults = {0, 0x0131, 0x0100, 0x2026, 0x00011231, 0x00020105},
                   .fields = list(num(TOOL_MEMBER(talvorin_BiosInfo, wWord1), Word::word1, 0, 16),
                                  num(TOOL_MEMBER(talvorin_BiosInfo, wWord2), Word::word2, 0, 16),
                                  bcd(TOOL_MEMBER(talvorin_BiosInfo, wWord3High), Word::word3, 8),
                                  bcd(TOOL_MEMBER(talvorin_BiosInfo, wWord3Low), Word::word3, 0),
                                  bcd(TOOL_MEMBER(talvorin_BiosInfo, wDword4High), Word::dword4, 8),
                                  bcd(TOOL_MEMBER(talvorin_BiosInfo, wDword4Low), Word::dword4, 0),
                                  bcd(TOOL_MEMBER(talvorin_BiosInfo, wDword5High), Word::dword5, 8),
                                  bcd(TOOL_MEMBER(talvorin_BiosInfo, wDword5Low), Word::dword5, 0))},
                  {.table = "bios_sub8", .label = "BIOS information, second request", .function = SMAPI_FN_SYSINFO,
                   .subfunction = SMAPI_SUB_SYSINFO_BIOS_EXTRA, .input = Input::previous,
                   .defaults = {0, 0x0312, 0, 0, 0, 0},
                   .fields = list(bcd(TOOL_MEMBER(talvorin_BiosInfo, wSub8High), Word::word1, 8),
                                  bcd(TOOL_MEMBER(talvorin_BiosInfo, wSub8Low), Word::word1, 0))}}},
    // The high word3 byte escapes through 0xFE to 1600 in dword4.
    {.key = "cpu", .command = "cpu", .property = "Cpu", TOOL_CALL(talvorin_CpuInfo, talvorin_GetCpuInfo),
     .requests = {{.table = "cpu", .label = "CPU information", .function = SMAPI_FN_SYSINFO,
                   .subfunction = SMAPI_SUB_SYSINFO_CPU, .defaults = {0, 0x0106, 0x0F02, 0xFE08, 1600, 0},
                   .fields = list(num(TOOL_MEMBER(talvorin_CpuInfo, wWord1Low), Word::word1, 0, 8),
                                  num(TOOL_MEMBER(talvorin_CpuInfo, wWord2High), Word::word2, 8, 8),
                                  num(TOOL_MEMBER(talvorin_CpuInfo, wWord2Low), Word::word2, 0, 8),
                                  of(TOOL_MEMBER(talvorin_CpuInfo, wWord3High), Form::escape, Word::word3, 8, 8,
                                     Word::dword4),
                                  of(TOOL_MEMBER(talvorin_CpuInfo, wWord3Low), Form::escape, Word::word3, 0, 8,
                                     Word::dword5))}}},
    {.key = "display_info", .command = "display-info", .property = "DisplayInfo",
     TOOL_CALL(talvorin_DisplayInfo, talvorin_GetDisplayInfo),
     .requests = {{.table = "display_info", .label = "display information", .function = SMAPI_FN_SYSINFO,
                   .subfunction = SMAPI_SUB_SYSINFO_DISPLAY, .input = Input::fixed,
                   .word1 = SMAPI_SYSINFO_DISPLAY_INPUT, .defaults = {0, 0x0102, 0x0400, 0, 0, 0},
                   .fields = list(num(TOOL_MEMBER(talvorin_DisplayInfo, bWord1High), Word::word1, 8, 8),
                                  num(TOOL_MEMBER(talvorin_DisplayInfo, bWord1Low), Word::word1, 0, 8),
                                  num(TOOL_MEMBER(talvorin_DisplayInfo, bWord2High), Word::word2, 8, 8),
                                  num(TOOL_MEMBER(talvorin_DisplayInfo, bWord2Low), Word::word2, 0, 8))}}},
    {.key = "docking", .command = "docking", .property = "Docking",
     TOOL_CALL(talvorin_DockingInfo, talvorin_GetDockingInfo),
     .requests = {{.table = "docking", .label = "docking information", .function = SMAPI_FN_SYSINFO,
                   .subfunction = SMAPI_SUB_SYSINFO_DOCKING, .defaults = {0x41, 0x0002, 0, 0, 0, 0},
                   .fields = list(num(TOOL_MEMBER(talvorin_DockingInfo, wWord1), Word::word1, 0, 16),
                                  bit(TOOL_MEMBER(talvorin_DockingInfo, fExtraBit0), Word::extra, 0),
                                  bit(TOOL_MEMBER(talvorin_DockingInfo, fExtraBit6), Word::extra, 6),
                                  bit(TOOL_MEMBER(talvorin_DockingInfo, fExtraBit7), Word::extra, 7))}}},
    {.key = "ultrabay", .command = "ultrabay", .property = "Ultrabay",
     TOOL_CALL(talvorin_UltrabayInfo, talvorin_GetUltrabayInfo),
     .requests = {{.table = "ultrabay", .label = "Ultrabay information", .function = SMAPI_FN_SYSINFO,
                   .subfunction = SMAPI_SUB_SYSINFO_ULTRABAY, .defaults = {0, 0, 0x1000, 0, 0, 0},
                   .fields = list(num(TOOL_MEMBER(talvorin_UltrabayInfo, bWord2High), Word::word2, 8, 8),
                                  num(TOOL_MEMBER(talvorin_UltrabayInfo, bWord2Low), Word::word2, 0, 8))}}},
    {.key = "sensor", .command = "sensor", .property = "Sensor",
     TOOL_CALL(talvorin_SensorInfo, talvorin_GetSensorInfo),
     .requests = {{.table = "sensor", .label = "sensor information", .function = SMAPI_FN_SYSINFO,
                   .subfunction = SMAPI_SUB_SYSINFO_SENSOR, .defaults = {0, 0, 0x0500, 0, 0, 0},
                   .fields = list(bit(TOOL_MEMBER(talvorin_SensorInfo, fWord2Bit8), Word::word2, 8),
                                  bit(TOOL_MEMBER(talvorin_SensorInfo, fWord2Bit9), Word::word2, 9),
                                  bit(TOOL_MEMBER(talvorin_SensorInfo, fWord2Bit10), Word::word2, 10))}}},
    {.key = "refresh", .command = "refresh", .property = "Refresh",
     TOOL_CALL(talvorin_ScreenRefreshInfo, talvorin_GetScreenRefreshInfo), .argument = "mode",
     .requests = {{.table = "refresh", .label = "screen refresh information", .function = SMAPI_FN_SYSINFO,
                   .subfunction = SMAPI_SUB_SYSINFO_REFRESH, .input = Input::mode,
                   .defaults = {0, 0, 0x0049, 0, 0, 0},
                   .fields = list(bit(TOOL_MEMBER(talvorin_ScreenRefreshInfo, fWord2Bit3), Word::word2, 3),
                                  bit(TOOL_MEMBER(talvorin_ScreenRefreshInfo, fWord2Bit7), Word::word2, 7),
                                  bit(TOOL_MEMBER(talvorin_ScreenRefreshInfo, fWord2Bit4), Word::word2, 4),
                                  bit(TOOL_MEMBER(talvorin_ScreenRefreshInfo, fWord2Bit0), Word::word2, 0),
                                  bit(TOOL_MEMBER(talvorin_ScreenRefreshInfo, fWord2Bit5), Word::word2, 5),
                                  bit(TOOL_MEMBER(talvorin_ScreenRefreshInfo, fWord2Bit1), Word::word2, 1),
                                  bit(TOOL_MEMBER(talvorin_ScreenRefreshInfo, fWord2Bit2), Word::word2, 2),
                                  bit(TOOL_MEMBER(talvorin_ScreenRefreshInfo, fWord2Bit6), Word::word2, 6))}}},
    {.key = "slave", .command = "slave", .property = "Slave",
     TOOL_CALL(talvorin_SlaveControllerInfo, talvorin_GetSlaveControllerInfo),
     .requests = {{.table = "slave", .label = "slave controller information", .function = SMAPI_FN_SYSINFO,
                   .subfunction = SMAPI_SUB_SYSINFO_SLAVE, .defaults = {0, 0, 0x0201, 0, 0, 0},
                   .fields = list(of(TOOL_MEMBER(talvorin_SlaveControllerInfo, fExtraZero), Form::zero_flag,
                                     Word::extra, 0, 8),
                                  of(TOOL_MEMBER(talvorin_SlaveControllerInfo, achWord2), Form::byte_pair,
                                     Word::word2, 0, 16),
                                  of(TOOL_MEMBER(talvorin_SlaveControllerInfo, wWord2High), Form::bcd_or_none,
                                     Word::word2, 8, 8),
                                  of(TOOL_MEMBER(talvorin_SlaveControllerInfo, wWord2Low), Form::bcd_or_none,
                                     Word::word2, 0, 8))}}},
    // Shown within talvorinctl display, one per selector.  Capability byte 1
    // in both; item 0 on at power-on (selector 0), items 0, 3 and 5 on now
    // (selector 1).
    {.key = "capability", .property = "DisplayCapability0",
     TOOL_CALL(talvorin_DisplayCapability, talvorin_GetDisplayCapability), .argument = "selector",
     .fixed_argument = STATESEL_0,
     .requests = {{.table = "display.selector0", .label = "display, selector 0", .function = SMAPI_FN_DISPLAY,
                   .subfunction = SMAPI_SUB_READ, .input = Input::fixed, .word1 = STATESEL_0,
                   .defaults = {0, 0, 0x0101, 0, 0, 0}, .fields = display_fields()}}},
    {.key = "capability", .property = "DisplayCapability1",
     TOOL_CALL(talvorin_DisplayCapability, talvorin_GetDisplayCapability), .argument = "selector",
     .fixed_argument = STATESEL_1,
     .requests = {{.table = "display.selector1", .label = "display, selector 1", .function = SMAPI_FN_DISPLAY,
                   .subfunction = SMAPI_SUB_READ, .input = Input::fixed, .word1 = STATESEL_1,
                   .defaults = {0, 0, 0x4101, 0, 1, 0}, .fields = display_fields()}}},
};
#undef TOOL_CALL
#undef TOOL_MEMBER

} // namespace detail

// The record table, in the order talvorinctl show makes the queries.
inline constexpr const auto &record_queries = detail::record_rows;
inline constexpr std::size_t record_query_count = std::size(record_queries);

namespace detail {

template <typename Each>
constexpr void each_read(Each each)
{
    for (const RecordQuery &q : record_queries)
        for (const ReadRequest &r : q.requests)
            if (!r.table.empty())
                each(r);
    for (const ReadRequest &r : reads_without_record)
        each(r);
}

constexpr std::size_t read_count()
{
    std::size_t n = 0;
    each_read([&](const ReadRequest &) { ++n; });
    return n;
}

} // namespace detail

// Every read request: the records', in the table's order, then those that
// fill no record.  The order talvorinctl show and dump make them in, and
// the simulator's machine's.
inline constexpr std::size_t read_request_count = detail::read_count();
inline constexpr std::array<ReadRequest, read_request_count> read_requests = [] {
    std::array<ReadRequest, read_request_count> out{};
    std::size_t i = 0;
    detail::each_read([&](const ReadRequest &r) { out[i++] = r; });
    return out;
}();

// The row of a table name; a name that is not there does not compile where
// it is asked for in a constant expression.
constexpr std::size_t read_request_index(std::string_view table)
{
    for (std::size_t i = 0; i < read_request_count; ++i)
        if (read_requests[i].table == table)
            return i;
    throw "not a read request's table";
}

// The row of a property, or nullptr.
const RecordQuery *find_record_query(std::string_view property);

// The row that talvorinctl's command of this name shows, or nullptr.
const RecordQuery *record_of_command(std::string_view command);

// The capability row of a display selector (0 or 1).
const RecordQuery &capability_query(talvorin_StateSelector sel);

// The record's members by name, in the record's order: those of its
// requests[0], then of requests[1].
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

// True when a failed call filled requests[0]'s members (see filled_in_part_by).
bool filled_in_part(const RecordQuery &q, const RecordBytes &r);

// The members a call that returned status wrote into r: every one on
// success and with TALVORIN_E_BADREPLY (the record filled all the same),
// requests[0]'s for a record filled in part, none otherwise.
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
