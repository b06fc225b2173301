// A window that shows one notice in the look of the built-in pages, drawn by
// GTK alone: for when no web page can be shown at all.
#pragma once

#include "page/sandbox_notice.hpp"

namespace kv::platform {

// Shows the notice and runs the main loop until the window is closed or a
// termination signal arrives. Main thread, after GTK is initialised.
void run_notice_window(const PageNotice& notice);

} // namespace kv::platform
