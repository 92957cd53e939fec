// SPDX-License-Identifier: GPL-3.0-or-later
// Times a program's start on an X server by the server's own events: from spawning it to
// the MapNotify of its window named TITLE, and to the first damage (drawing) of that
// window after it is mapped. No polling: the times are those of the events' arrival.
//   mapwatch TITLE COMMAND [ARGS...]
// Prints "map_ms paint_ms pid" and leaves the program running. A TITLE ending in "*" matches
// every window name that begins with the rest.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string windowName(xcb_connection_t* c, xcb_window_t w)
{
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_NAME"), nullptr);
    xcb_intern_atom_reply_t* utf8 = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "UTF8_STRING"), nullptr);
    std::string name;
    if (atom && utf8) {
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom->atom, utf8->atom, 0, 256), nullptr);
        if (reply) {
            name.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
            std::free(reply);
        }
    }
    std::free(atom);
    std::free(utf8);
    return name;
}

} // namespace

int main(int argc, char** argv)
{
    const bool asked = argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
    if (asked || argc < 3) {
        std::fputs("usage: mapwatch TITLE COMMAND [ARGS...]\n", asked ? stdout : stderr);
        return asked ? 0 : 2;
    }
    const std::string title = argv[1];
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fputs("mapwatch: no X server\n", stderr);
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_query_extension_reply_t* damageExt = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damageExt || !damageExt->present) return 1;
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    xcb_flush(c);

    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) return 1;

    double mapMs = -1;
    xcb_window_t mapped = 0;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const int type = event->response_type & 0x7F;
        if (type == XCB_MAP_NOTIFY && mapMs < 0) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            const std::string name = windowName(c, map->window);
            const bool prefix = !title.empty() && title.back() == '*';
            if (prefix ? name.starts_with(title.substr(0, title.size() - 1)) : name == title) {
                mapMs = ms;
                mapped = map->window;
                const xcb_damage_damage_t damage = xcb_generate_id(c);
                xcb_damage_create(c, damage, mapped, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(c);
            }
        } else if (type == damageExt->first_event + XCB_DAMAGE_NOTIFY && mapMs >= 0) {
            std::printf("%.1f %.1f %d\n", mapMs, ms, pid);
            std::free(event);
            break;
        }
        std::free(event);
    }
    xcb_disconnect(c);
    return mapMs >= 0 ? 0 : 1;
}
