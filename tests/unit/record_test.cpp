// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// What every size-stamped query shares: its request, the size stamp
// checked before any request, and a failed request that leaves the record
// untouched and hands its status back.
#include "support.hpp"

#include <functional>

namespace {

struct Query {
    const char *name;
    std::uint32_t size;   // the record's size stamp
    Bytes request;        // its first request
    std::function<int(int, void *)> call;
};

template <typename R>
std::function<int(int, void *)> on(int (*fn)(int, R *))
{
    return [fn](int fd, void *r) { return fn(fd, static_cast<R *>(r)); };
}

const std::vector<Query> &queries()
{
    static const std::vector<Query> table = {
        {"GetDisplayInfo", 8, block(0x00, 2, 0x0300), on(&talvorin_GetDisplayInfo)},
        {"GetDockingInfo", 12, block(0x00, 3), on(&talvorin_GetDockingInfo)},
        {"GetUltrabayInfo", 8, block(0x00, 4), on(&talvorin_GetUltrabayInfo)},
        {"GetSensorInfo", 8, block(0x00, 7), on(&talvorin_GetSensorInfo)},
        {"GetScreenRefreshInfo mode 0xbeef", 12, block(0x00, 9, 0xBEEF),
         [](int fd, void *r) {
             return talvorin_GetScreenRefreshInfo(fd, 0xBEEF, static_cast<talvorin_ScreenRefreshInfo *>(r));
         }},
        {"GetBiosInfo", 24, block(0x00, 0), on(&talvorin_GetBiosInfo)},
        {"GetCpuInfo", 16, block(0x00, 1), on(&talvorin_GetCpuInfo)},
        {"GetSlaveControllerInfo", 12, block(0x00, 6), on(&talvorin_GetSlaveControllerInfo)},
        {"GetDisplayCapability sel 0", 12, block(0x10, 0, 0),
         [](int fd, void *r) {
             return talvorin_GetDisplayCapability(fd, STATESEL_0, static_cast<talvorin_DisplayCapability *>(r));
         }},
        {"GetDisplayCapability sel 1", 12, block(0x10, 0, 1),
         [](int fd, void *r) {
             return talvorin_GetDisplayCapability(fd, STATESEL_1, static_cast<talvorin_DisplayCapability *>(r));
         }},
    };
    return table;
}

class Record : public DriverTest {};

// The largest record is 24 bytes; every query gets the same buffer.
using Buffer = Poisoned<unsigned char[24]>;

TEST_F(Record, WrongSizeStampMakesNoRequestAndWritesNothing)
{
    for (const Query &q : queries()) {
        const std::uint32_t stamps[] = {0,  q.size - 1, q.size + 1, q.size * 2, 8,           12,
                                        16, 24,         31,         q.size << 8, q.size | 0x10000, 0xFFFFFFFF};
        for (const std::uint32_t stamp : stamps) {
            if (stamp == q.size)
                continue;
            SCOPED_TRACE(std::string(q.name) + " with cbStruct " + std::to_string(stamp));
            next();
            Buffer buf(0xA5);
            buf.stamp(stamp);
            const Buffer before = buf;

            StdoutCapture out;
            EXPECT_EQ(q.call(kFd, buf.bytes), TALVORIN_E_BADSIZE);
            EXPECT_EQ(out.take(), "");
            EXPECT_TRUE(fake::calls().empty());
            EXPECT_EQ(buf.dump(), before.dump());
        }
    }
}

TEST_F(Record, FailedRequestReturnsItsStatusAndWritesNothing)
{
    for (const Query &q : queries()) {
        for (const Failure &f : failures()) {
            for (const std::uint8_t poison : kPoisons) {
                SCOPED_TRACE(std::string(q.name) + ": " + f.what + ", poison " + std::to_string(poison));
                next();
                fake::script(f.reply);
                Buffer buf(poison);
                buf.stamp(q.size);
                const Buffer before = buf;

                StdoutCapture out;
                EXPECT_EQ(q.call(kFd, buf.bytes), f.status);
                EXPECT_EQ(out.take(), "");
                expect_requests({q.request});
                EXPECT_EQ(buf.dump(), before.dump());
            }
        }
    }
}

TEST_F(Record, RequestReachesTheDriverOnTheCallersDescriptor)
{
    for (const Query &q : queries()) {
        for (const int fd : {0, 3, -1, 1 << 30}) {
            SCOPED_TRACE(std::string(q.name) + " on fd " + std::to_string(fd));
            next();
            fake::script(sys(EBADF));
            Buffer buf(0);
            buf.stamp(q.size);
            EXPECT_EQ(q.call(fd, buf.bytes), -EBADF);
            ASSERT_EQ(fake::calls().size(), 1U);
            EXPECT_EQ(fake::calls()[0].fd, fd);
            EXPECT_EQ(fake::calls()[0].request, kRequest);
            EXPECT_EQ(hex(fake::calls()[0].block), hex(q.request));
        }
    }
}

} // namespace
