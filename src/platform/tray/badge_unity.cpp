// The launcher badge through libunity, loaded with dlopen on first use. The
// library publishes the count on the session bus (com.canonical.Unity.
// LauncherEntry) for docks and launchers that show it.
#include "platform/tray/badge_unity.hpp"

#include "app/config.hpp"

#include <dlfcn.h>
#include <glib.h>
#include <string>

namespace kv::platform {
namespace {

// The few entry points used, declared here so no libunity headers are needed.
struct UnityLauncherEntry;
using GetForDesktopId = UnityLauncherEntry* (*)(const gchar* desktop_id);
using SetCount = void (*)(UnityLauncherEntry* entry, gint64 value);
using SetCountVisible = void (*)(UnityLauncherEntry* entry, gboolean value);

struct LauncherEntry {
    UnityLauncherEntry* entry = nullptr;
    SetCount set_count = nullptr;
    SetCountVisible set_count_visible = nullptr;
};

// Loaded once and kept for the life of the process; null members when the
// library or one of its symbols is missing.
const LauncherEntry& launcher_entry()
{
    static const LauncherEntry loaded = [] {
        LauncherEntry result;
        void* library = ::dlopen("libunity.so.9", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return result;
        auto get = reinterpret_cast<GetForDesktopId>(::dlsym(library, "unity_launcher_entry_get_for_desktop_id"));
        auto set_count = reinterpret_cast<SetCount>(::dlsym(library, "unity_launcher_entry_set_count"));
        auto set_visible = reinterpret_cast<SetCountVisible>(::dlsym(library, "unity_launcher_entry_set_count_visible"));
        if (!get || !set_count || !set_visible)
            return result;
        std::string desktop_id = builtin_config().product_name + ".desktop";
        result.entry = get(desktop_id.c_str());
        result.set_count = set_count;
        result.set_count_visible = set_visible;
        return result;
    }();
    return loaded;
}

} // namespace

Result<void> set_launcher_badge(std::optional<uint32_t> count)
{
    auto const& launcher = launcher_entry();
    if (!launcher.entry)
        return {};
    if (count) {
        launcher.set_count(launcher.entry, static_cast<gint64>(*count));
        launcher.set_count_visible(launcher.entry, TRUE);
    } else {
        launcher.set_count_visible(launcher.entry, FALSE);
    }
    return {};
}

} // namespace kv::platform
