// SPDX-License-Identifier: MIT
#pragma once
// Tells the monitor when the file that holds the local time zone may have
// changed, so it need neither stat() the file every second nor wake up to do
// so. The kernel queues what happens (inotify) to the file and, by name, in
// its folder, where a new zone replaces the link; the monitor's sleep ends
// when the queue is readable (Fd), and Touched reads it without blocking.

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>

class CZoneWatch {
public:
    explicit CZoneWatch(std::string path) : m_path(std::move(path)) {
        const std::size_t slash = m_path.rfind('/');
        m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0               ? std::string("/")
                                                              : m_path.substr(0, slash);
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0)
            m_folder =
                inotify_add_watch(m_inotify, folder.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB | IN_CLOSE_WRITE);
        WatchTarget();
    }
    ~CZoneWatch() {
        if (m_inotify >= 0)
            close(m_inotify);
    }
    CZoneWatch(const CZoneWatch&) = delete;
    CZoneWatch& operator=(const CZoneWatch&) = delete;

    // False when the watch could not be set up: then the file must be looked
    // at every second.
    bool Working() const noexcept { return m_inotify >= 0 && m_folder >= 0; }

    // True when something happened to the file, or to its name in the
    // folder, since the last call. Never blocks.
    bool Touched() noexcept {
        bool touched = false;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t n = read(m_inotify, events, sizeof events);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                // Other files come and go in the folder; only the zone's name counts.
                if (e->wd != m_folder || (e->len > 0 && std::strcmp(e->name, m_name.c_str()) == 0) ||
                    (e->mask & IN_Q_OVERFLOW) != 0)
                    touched = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return touched;
    }

    // Watches the file the path names now (through a link), whose contents
    // may be rewritten in place (new zone rules).
    void WatchTarget() noexcept {
        if (m_inotify >= 0)
            inotify_add_watch(m_inotify, m_path.c_str(),
                              IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
    }

    // Readable while events are queued.
    int Fd() const noexcept { return m_inotify; }

private:
    std::string m_path, m_name;
    int m_inotify = -1;
    int m_folder = -1;
};
