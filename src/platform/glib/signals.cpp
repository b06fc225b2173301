// Termination signals as a normal quit. GLib turns the signal into a main-loop
// source, so the exit runs on the main-loop thread and not in a handler.
#include "platform/glib/signals.hpp"

#include <csignal>
#include <glib-unix.h>

namespace kv::platform {

void end_loop_on_termination_signals(MainLoop& loop)
{
    for (int signum : { SIGTERM, SIGINT, SIGHUP }) {
        g_unix_signal_add(
            signum,
            [](gpointer data) noexcept -> gboolean {
                static_cast<MainLoop*>(data)->exit(0);
                return G_SOURCE_CONTINUE;
            },
            &loop);
    }
}

} // namespace kv::platform
