// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "fake_driver.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fake {
namespace {

bool armed = false;
std::deque<Reply> answers;
std::vector<Call> log;

} // namespace

void arm()
{
    reset();
    armed = true;
}

void disarm()
{
    armed = false;
    reset();
}

void reset()
{
    answers.clear();
    log.clear();
}

void script(const Reply &reply) { answers.push_back(reply); }
std::size_t pending() { return answers.size(); }
const std::vector<Call> &calls() { return log; }

} // namespace fake

// Matches glibc's declaration, so the library's ioctl reference resolves to
// this definition before libc's (and before a sanitizer's interceptor).
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    std::va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);

    if (!fake::armed)
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));

    fake::Call call{fd, request, arg, {}};
    std::memcpy(call.block.data(), arg, call.block.size());
    fake::log.push_back(call);

    if (fake::answers.empty()) {
        ADD_FAILURE() << "unscripted ioctl: fd " << fd << ", request 0x" << std::hex << request;
        errno = ENOTTY;
        return -1;
    }
    const fake::Reply reply = fake::answers.front();
    fake::answers.pop_front();
    if (reply.block)
        std::memcpy(arg, reply.block->data(), reply.block->size());
    if (reply.err != fake::kLeaveErrno)
        errno = reply.err;
    return reply.ret;
}
