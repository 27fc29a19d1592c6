// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
#include "node_watch.hpp"

#include "log.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace svc {

namespace {

int on_directory_event(sd_event_source *source, const inotify_event *event, void *userdata)
{
    const auto &node = *static_cast<const std::string *>(userdata);
    const std::string name = node.substr(node.rfind('/') + 1);
    if (event->len == 0 || name != event->name)
        return 0;
    struct stat st {};
    if (stat(node.c_str(), &st) != 0)
        return 0;
    log(LOG_NOTICE, "%s appeared; ending so that the service starts again with access to it", node.c_str());
    return sd_event_exit(sd_event_source_get_event(source), exit_node_appeared);
}

} // namespace

int watch_for_node(sd_event *event, const std::string &node, sdbus::Source &watch)
{
    // Opened as the service opens it, so that a node a simulator provides
    // counts as there.
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0)
        close(fd);
    if (fd >= 0 || errno != ENOENT)
        return 0;
    const auto slash = node.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : node.substr(0, slash);
    sd_event_source *raw = nullptr;
    // The string outlives the loop: it is the service's own path.
    const int r = sd_event_add_inotify(event, &raw, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR,
                                       on_directory_event, const_cast<std::string *>(&node));
    if (r < 0)
        return r;
    watch.reset(raw);
    log(LOG_NOTICE, "no firmware device: %s does not exist; serving without it until it appears", node.c_str());
    // A node made between the first look and the watch.
    struct stat st {};
    if (stat(node.c_str(), &st) == 0)
        return sd_event_exit(event, exit_node_appeared);
    return 0;
}

} // namespace svc
