// SPDX-License-Identifier: MIT
// Starts a program and prints "<pid> <ms>": the milliseconds from just before
// the start until the X server maps a window with the given title. One X
// connection that listens for map events, instead of polling with a tool that
// has to start each time, so the figure is exact to the millisecond.
//   tinko_mapwait TITLE [--timeout MS] -- COMMAND [ARGS...]
// The program is left running, its output going to /dev/null; prints
// "<pid> -1" when no such window came.

#include <cstdint>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <xcb/xproto.h>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
        &std::free);
    if (!r)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

// The window itself or, under a window manager's frame, one of its children.
bool HasTitle(xcb_connection_t* c, xcb_window_t w, const std::string& title, xcb_atom_t netName, int depth = 0) {
    if (Property(c, w, netName) == title || Property(c, w, XCB_ATOM_WM_NAME) == title)
        return true;
    if (depth > 0)
        return false;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (HasTitle(c, children[i], title, netName, depth + 1))
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int timeoutMs = 20000;
    int i = 2;
    if (argc > 3 && std::strcmp(argv[2], "--timeout") == 0) {
        timeoutMs = std::atoi(argv[3]);
        i = 4;
    }
    if (argc < i + 2 || std::strcmp(argv[i], "--") != 0) {
        std::fprintf(stderr, "usage: %s TITLE [--timeout MS] -- COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    char** command = argv + i + 1;

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int s = 0; s < screenNumber; ++s)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");  // a round trip: the mask is in force

    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        close(xcb_get_file_descriptor(c));
        // This tool's output is its figure; the program's goes nowhere.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        execvp(command[0], command);
        _exit(127);
    }

    const Clock::time_point deadline = t0 + std::chrono::milliseconds(timeoutMs);
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const bool map = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t w = map ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
            std::free(e);
            if (map) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
                if (HasTitle(c, w, title, netName)) {
                    std::printf("%d %lld\n", static_cast<int>(pid), static_cast<long long>(ms));
                    return 0;
                }
            }
        }
        if (xcb_connection_has_error(c))
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        poll(&fd, 1, static_cast<int>(left));
    }
    std::printf("%d -1\n", static_cast<int>(pid));
    return 0;
}
