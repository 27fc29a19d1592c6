// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The mapping list read where PROCMAP_QUERY is missing: what a caller may
// do with a range, by the list's lines.
#include "target_memory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lines ascend by address, and the end of each range is exclusive. The first four mappings touch
// one another, so a range can cross from one to the next without a gap. Nothing is mapped from
// 0x404000 up to 0x500000, which gives the cases their hole.
const std::string list = "00400000-00401000 r-xp 00000000 08:01 131 /usr/bin/prog\n"
                         "00401000-00402000 r--p 00001000 08:01 131 /usr/bin/prog\n"
                         "00402000-00403000 rw-p 00002000 08:01 131 /usr/bin/prog\n"
                         "00403000-00404000 rw-s 00000000 00:01 7   /dev/zero (deleted)\n"
                         "00500000-00501000 ---p 00000000 00:00 0\n"
                         "00501000-00502000 -w-p 00000000 00:00 0\n"
                         "00502000-00503000 --xp 00000000 00:00 0\n"
                         "7ffff000-80000000 rw-p 00000000 00:00 0                          [stack]\n"
                         "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]\n";

TEST(MappingList, ProtectionOfARange)
{
    struct Case {
        const char *what;
        std::uint64_t addr, len;
        // Passed on as the last argument. It decides whether an --xp mapping counts as unreadable
        // (true) or readable (false); the two rows at 0x502000 differ in nothing else.
        bool exec_only_unreadable;
        bool readable, writable;
    } cases[] = {
        {"code", 0x400100, 16, true, true, false},
        {"read-only data", 0x401ff0, 16, true, true, false},
        {"writable data", 0x402000, 16, true, true, true},
        {"across two writable mappings", 0x402ff8, 16, true, true, true},
        {"across read-only | writable", 0x401ff8, 16, true, true, false},
        {"across writable | nothing", 0x403ff8, 16, true, false, false},
        {"in a hole", 0x450000, 16, true, false, false},
        {"PROT_NONE", 0x500000, 16, true, false, false},
        {"write-only: x86 reads it", 0x501000, 16, true, true, true},
        {"exec-only, protection keys", 0x502000, 16, true, false, false},
        {"exec-only, no protection keys", 0x502000, 16, false, true, false},
        {"last bytes of the list", 0x7ffffff0, 16, true, true, true},
        {"past the last byte", 0x7ffffff8, 16, true, false, false},
        {"below every mapping", 0x1000, 16, true, false, false},
        {"high address", 0xffffffffff600000, 16, false, true, false},
        {"wraps around", 0xfffffffffffffff8, 16, false, false, false},
        {"empty range", 0x450000, 0, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The end passed is exclusive: 0x7ffffff0 + 16 is 0x80000000, just the end of the stack
        // line, while 0x7ffffff8 + 16 runs 8 bytes past it. In the wrapping row the sum overflows
        // to 8, below its start, and must grant nothing. An empty range is granted both, even in a
        // hole.
        const sim::Protection p = sim::protection_in_list(list, c.addr, c.addr + c.len, c.exec_only_unreadable);
        EXPECT_EQ(p.readable, c.readable);
        EXPECT_EQ(p.writable, c.writable);
    }
}

TEST(MappingList, EmptyOrMalformedListsGrantNothing)
{
    // The last text is cut off inside the permissions, yet its addresses cover the range asked
    // for, so a parser content with "rw" would grant both.
    for (const char *text : {"", "garbage\n", "00402000 rw-p\n", "00402000-00403000\n", "00402000-00403000 rw"}) {
        SCOPED_TRACE(text);
        const sim::Protection p = sim::protection_in_list(text, 0x402000, 0x402010, true);
        EXPECT_FALSE(p.readable);
        EXPECT_FALSE(p.writable);
    }
}

} // namespace
