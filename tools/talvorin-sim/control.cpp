// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "control.hpp"

#include "files.hpp"
#include "messages.hpp"
#include "number.hpp"
#include "profile.hpp"
#include "streams.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

// A line longer than this is refused and ends its connection: control
// lines are short, and a peer must not make the simulator hold an endless one.
constexpr std::size_t max_line = 4096;
// What a connection holds at most: lines read and not yet carried out (the
// rest stays in the socket), and answers its peer has not read yet (its
// lines are then not read).
constexpr std::size_t max_pending_in = 64 * 1024, max_pending_out = 1 << 20;
// Peers served at once; more wait in the socket's backlog, so that peers
// cannot take the descriptors that COMMAND's requests need.
constexpr std::size_t max_peers = 16;
// What --connect reads from standard input at most.
constexpr std::size_t max_input = 1 << 20;

std::string_view trim(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

ControlResult refused(std::string why)
{
    ControlResult r;
    r.ok = false;
    r.why = std::move(why);
    return r;
}

constexpr const char *control_usage = "expected TABLE.KEY = VALUE, fail SPEC, clear [SPEC], show or wait N";

// A profile line: a key of a table and its value, read by the profile reader
// over the machine as it is now.
ControlResult set_fields(Firmware &fw, std::string_view line)
{
    // One key and its value: no table header, nothing that is not one.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || line[0] == '[' || line[0] == '#' ||
        trim(line.substr(0, eq)).find('.') == std::string_view::npos)
        return refused(control_usage);
    Profile p{fw.machine(), {}, {}};
    const auto errors = parse_profile(line, "control", p);
    if (!errors.empty()) {
        std::string why;
        for (const tool::LineError &e : errors)
            why += (why.empty() ? "" : "; ") + e.reason;
        return refused(why);
    }
    // The node's attributes are the simulator's file's, given before the run.
    if (p.device.any())
        return refused("device.KEY is set before the run (--device-owner, --device-group, --device-mode)");
    fw.set_machine(p.machine);
    for (const Fault &f : p.faults)
        fw.add_fault(f);
    ControlResult r;
    r.changed = true;
    return r;
}

} // namespace

ControlResult apply_control(Firmware &fw, std::string_view line)
{
    line = trim(line);
    const std::size_t space = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
    if (line.empty())
        return refused("empty line");
    if (word == "show") {
        if (!rest.empty())
            return refused("show takes nothing");
        ControlResult r;
        r.text = format_profile(fw.machine(), fw.faults());
        return r;
    }
    if (word == "wait") {
        const auto n = tool::parse_number(rest);
        if (!n || *n == 0 || *n > max_nth)
            return refused("wait N: N must be a number of requests, 1 or more");
        ControlResult r;
        r.wait = *n;
        return r;
    }
    if (word == "fail" || word == "clear") {
        if (word == "clear" && rest.empty()) {
            fw.clear_faults(nullptr);
            ControlResult r;
            r.changed = true;
            return r;
        }
        std::string why;
        const auto f = parse_fault(rest, &why);
        if (!f)
            return refused(why);
        if (word == "fail") {
            fw.add_fault(*f);
        } else if (fw.clear_faults(&*f) == 0) {
            return refused("no such fault rule");
        }
        ControlResult r;
        r.changed = true;
        return r;
    }
    return set_fields(fw, line);
}

std::unique_ptr<ControlServer> ControlServer::listen_at(const std::string &path, Firmware &fw, std::string *why)
{
    constexpr std::size_t room = sizeof sockaddr_un{}.sun_path;
    if (path.empty() || path.size() >= room) {
        *why = "a socket path must be 1 to " + std::to_string(room - 1) + " bytes long";
        return nullptr;
    }
    // A socket bound at NAME, 0600 whatever the umask (the peer's
    // credentials are checked on every connection too), and listening; -1
    // and errno, with nothing left at NAME, when it cannot be had.
    struct stat st{};
    const auto listening = [&st](const std::string &name) {
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        if (name.size() >= sizeof at.sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(at.sun_path, name.c_str(), name.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        const mode_t old = umask(0177);
        const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at);
        umask(old);
        if (bound != 0 || chmod(name.c_str(), 0600) != 0 || lstat(name.c_str(), &st) != 0 || listen(fd, 16) != 0) {
            const int err = errno;
            if (bound == 0)
                unlink(name.c_str());
            close(fd);
            errno = err;
            return -1;
        }
        return fd;
    };
    // Listening under a name of its own beside the path, then linked to the
    // path, so that whoever sees the path appear can connect at once;
    // link() refuses a file that is there, as bind() does.  Where that name
    // cannot be had or linked (no room for it, taken, a file system
    // without links), the path is bound itself.
    const std::size_t slash = path.find_last_of('/');
    const std::string beside =
        (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + ".talvorin-sim." + std::to_string(getpid());
    int fd = listening(beside);
    int err = 0;
    if (fd >= 0) {
        const bool linked = link(beside.c_str(), path.c_str()) == 0;
        err = linked ? 0 : errno;
        unlink(beside.c_str());
        if (err == EEXIST) {
            err = EADDRINUSE;
        } else if (err != 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0 && err != EADDRINUSE) {
        fd = listening(path);
        err = fd < 0 ? errno : 0;
    }
    if (err != 0) {
        *why = std::strerror(err);
        if (err == EADDRINUSE)
            *why += " (a file is there already; remove it if no simulator listens on it)";
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    return std::unique_ptr<ControlServer>(new ControlServer(fd, path, st.st_dev, st.st_ino, fw));
}

ControlServer::~ControlServer()
{
    for (const auto &c : clients_)
        if (!c->closed)
            close(c->fd);
    close(fd_);
    // Removed only while it is still the socket this simulator made.
    struct stat st{};
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        unlink(path_.c_str());
}

void ControlServer::add_fds(std::vector<pollfd> &fds) const
{
    // No new peer while as many as may be are served, or while the last
    // accept found no descriptor left: they wait until one goes.
    fds.push_back({fd_, static_cast<short>(clients_.size() < max_peers && !accept_paused_ ? POLLIN : 0), 0});
    for (const auto &c : clients_) {
        short events = 0;
        if (!c->eof && !c->waiting && c->in.size() < max_pending_in && c->out.size() < max_pending_out)
            events |= POLLIN;
        if (!c->out.empty())
            events |= POLLOUT;
        fds.push_back({c->fd, events, 0});
    }
}

void ControlServer::ready(const std::vector<pollfd> &fds)
{
    const std::size_t known = clients_.size();
    for (const pollfd &p : fds) {
        if (p.revents == 0)
            continue;
        if (p.fd == fd_) {
            accept_clients();
            continue;
        }
        for (std::size_t i = 0; i < known; ++i) {
            Client &c = *clients_[i];
            if (c.closed || c.fd != p.fd)
                continue;
            if (p.revents & POLLOUT) {
                flush(c);
                if (!c.in.empty())
                    carry_on(c); // lines held back while the answers piled up
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR))
                read_from(c);
        }
    }
    reap();
}

void ControlServer::request_served()
{
    ++served_;
    for (const auto &c : clients_)
        if (!c->closed && c->waiting && served_ >= c->until) {
            c->waiting = false;
            c->out += "ok\n";
            carry_on(*c); // the lines after the wait, before the next request
        }
    reap();
}

void ControlServer::accept_clients()
{
    while (clients_.size() < max_peers) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors or memory: no more accepting (and no
            // polling of a socket that stays ready) until a peer goes.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                accept_paused_ = true;
            return; // EAGAIN, or a peer that went before it was taken
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            static constexpr char denied[] = "refused: permission denied: only the user who started the "
                                             "simulator may change its machine\n";
            (void)!send(fd, denied, sizeof denied - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        clients_.push_back(std::move(c));
    }
}

void ControlServer::read_from(Client &c)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.in.append(buf, static_cast<std::size_t>(n));
            if (c.in.size() > max_line && c.in.find('\n') == std::string::npos) {
                c.out += "error: a line longer than " + std::to_string(max_line) + " bytes\n";
                c.in.clear();
                c.eof = true;
                break;
            }
            if (c.in.size() >= max_pending_in)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            c.eof = true;
        break;
    }
    carry_on(c);
}

void ControlServer::carry_on(Client &c)
{
    // A peer that does not read its answers gets no more carried out than
    // fits its buffer: the rest waits until it reads.
    while (!c.waiting && c.out.size() < max_pending_out) {
        const std::size_t nl = c.in.find('\n');
        if (nl == std::string::npos) {
            // The last line of a peer that sent no newline after it.
            if (!c.eof || c.in.empty())
                break;
            c.in += '\n';
            continue;
        }
        const std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        const ControlResult r = apply_control(fw_, line);
        if (!r.ok) {
            c.out += "error: " + r.why + "\n";
            continue;
        }
        if (r.changed && note_)
            note_(std::string(trim(line)));
        c.out += r.text;
        if (r.wait != 0) {
            c.waiting = true;
            c.until = served_ + r.wait;
            break;
        }
        c.out += "ok\n";
    }
    flush(c);
}

void ControlServer::flush(Client &c)
{
    while (!c.out.empty()) {
        const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) { // the peer went away: nobody to answer
            c.out.clear();
            c.in.clear();
            c.eof = true;
            c.waiting = false;
            return;
        }
        c.out.erase(0, static_cast<std::size_t>(n));
    }
}

void ControlServer::reap()
{
    for (const auto &c : clients_)
        if (!c->closed && c->eof && !c->waiting && c->out.empty() && c->in.empty()) {
            close(c->fd);
            c->closed = true;
            accept_paused_ = false; // a descriptor is free again
        }
    std::erase_if(clients_, [](const std::unique_ptr<Client> &c) { return c->closed; });
}

int connect_and_send(const char *program, const std::string &path, std::vector<std::string> lines)
{
    const auto fail = [program, &path](const std::string &why, int status) {
        tool::complain(program, "--connect " + path + ": " + why);
        return status;
    };
    tool::report_broken_pipes(); // this process runs no command
    if (lines.empty()) {
        std::string text;
        if (const int err = tool::read_file("/dev/stdin", max_input, &text))
            return fail("standard input: " + std::string(std::strerror(err)), 125);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t nl = std::min(text.find('\n', at), text.size());
            const std::string_view line = trim(std::string_view(text).substr(at, nl - at));
            if (!line.empty() && line[0] != '#')
                lines.emplace_back(line);
            at = nl + 1;
        }
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return fail("a socket path must be 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes long", 125);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::string out;
    for (const std::string &l : lines) {
        if (l.find('\n') != std::string::npos)
            return fail("a line must not hold a newline", 125);
        out += l + "\n";
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int err = errno;
        if (fd >= 0)
            close(fd);
        return fail(std::strerror(err), 125);
    }
    // Every line as fast as the simulator takes them, so that the lines after
    // a wait are there to be carried out before COMMAND's next request; the
    // answers are read meanwhile, so that neither side waits on the other.
    std::string in;
    char buf[4096];
    std::size_t sent = 0, answered = 0;
    int status = 0;
    bool end = false;
    if (out.empty())
        shutdown(fd, SHUT_WR);
    while (answered < lines.size() && !end) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((p.revents & POLLOUT) && sent < out.size()) {
            const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                sent = out.size(); // the answers say why (a refused peer), or the end does
            if (sent == out.size())
                shutdown(fd, SHUT_WR);
        }
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            end = true;
        else
            in.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; answered < lines.size() && (nl = in.find('\n')) != std::string::npos;) {
            const std::string reply = in.substr(0, nl);
            in.erase(0, nl + 1);
            if (reply == "ok") {
                ++answered;
            } else if (reply.rfind("error: ", 0) == 0) {
                tool::complain(program, "'" + lines[answered] + "': " + reply.substr(7));
                status = 1;
                ++answered;
            } else if (reply.rfind("refused: ", 0) == 0) { // the connection, before any line
                close(fd);
                return fail(reply.substr(9), 1);
            } else {
                std::fputs((reply + "\n").c_str(), stdout);
            }
        }
    }
    close(fd);
    if (answered < lines.size())
        return fail("the simulator ended before '" + lines[answered] + "' was carried out", 1);
    if (std::fflush(stdout) != 0) {
        tool::report_stdout_error(program, errno);
        return 1;
    }
    return status;
}

} // namespace sim
