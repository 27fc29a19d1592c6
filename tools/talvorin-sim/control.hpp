// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// --control SOCKET: changing the machine while COMMAND runs.  One line per
// change, in the words of profiles and --fail:
//
//   docking.word1 = 0x1234       a reply field, raw or by name (TOML)
//   fail 0x22:0#1=errno:5        a fault rule, as --fail takes it
//   clear [SPEC]                 every fault rule, or the rules equal to SPEC
//   show                         the machine and its rules, as a profile
//   wait N                       until COMMAND has made N more requests
//
// Each line is answered with the lines it prints (show) and then "ok" or
// "error: WHY"; a line that is refused changes nothing.  The lines of one
// connection are carried out in order, each between two requests.
#pragma once

#include "model.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sim {

// What one control line does.  Pure: the firmware is the only state.
struct ControlResult {
    bool ok = true;
    std::string text;       // printed before the last line (show)
    std::string why;        // !ok: the reason
    std::uint64_t wait = 0; // wait N: the number of requests to wait for
    bool changed = false;   // the machine or its rules changed
};

ControlResult apply_control(Firmware &fw, std::string_view line);

// The listening socket and its connections, served between two requests by
// the notification loop.
class ControlServer {
public:
    using Note = std::function<void(const std::string &)>;

    // Listens at path, a new socket file of mode 0600 whatever the umask.
    // Returns nullptr with the reason in *why (a file already there, say).
    static std::unique_ptr<ControlServer> listen_at(const std::string &path, Firmware &fw, std::string *why);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Called with each change that was carried out ("docking.word1 = 1").
    void on_change(Note note) { note_ = std::move(note); }

    // The descriptors to wait on, appended to fds.
    void add_fds(std::vector<pollfd> &fds) const;
    // Serves what poll found ready among the descriptors add_fds gave.
    void ready(const std::vector<pollfd> &fds);
    // One request of COMMAND's has been answered.
    void request_served();

private:
    struct Client {
        int fd = -1;
        std::string in, out;
        std::uint64_t until = 0; // waiting until served_ reaches it
        bool waiting = false;
        bool eof = false;        // the peer sends no more
        bool closed = false;
    };
    ControlServer(int fd, std::string path, dev_t dev, ino_t ino, Firmware &fw)
        : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino), fw_(fw) {}

    void accept_clients();
    void read_from(Client &c);
    void carry_on(Client &c); // the lines that are complete, while not waiting
    static void flush(Client &c);
    void reap();

    int fd_;
    std::string path_;
    dev_t dev_;
    ino_t ino_;
    Firmware &fw_;
    Note note_;
    std::uint64_t served_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    bool accept_paused_ = false; // accept found no descriptor: wait for a peer to go
};

// --connect SOCKET LINE...: sends the lines (none given: standard input's,
// but for blank lines and comments), prints what show printed and every
// refusal, and returns 0 when every line was carried out, 1 when one was
// refused or the simulator ended first, 125 when it cannot connect.
int connect_and_send(const char *program, const std::string &path, std::vector<std::string> lines);

} // namespace sim
