// The tray icon and its menu.
#include "app/tray_menu.hpp"

namespace kv {

Result<void> setup_tray(App&)
{
    // The tray icon and menu arrive with the tray change.
    return {};
}

} // namespace kv
