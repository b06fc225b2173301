// The close behaviour, the rendering choice, the reload after sleep and the
// page zoom, kept in settings.json; the first three as the policy leaves them.
#include "settings/settings_store.hpp"

#include "settings/kv_store.hpp"
#include "settings/settings_in_force.hpp"

#include <cmath>

namespace kv {
namespace {

constexpr const char* zoom_key = "zoom";

// Null when the store cannot be opened: reads then give tray and writes are skipped.
std::shared_ptr<KeyValueStore> open_settings(App& app)
{
    auto* service = app.service<KeyValueStoreService>();
    return service ? service->open(settings_file_name) : nullptr;
}

// The stored value of `key`; nothing when absent or the store cannot be opened.
StoredValue stored(App& app, const char* key)
{
    auto store = open_settings(app);
    return store ? store->get(key) : std::nullopt;
}

} // namespace

bool read_close_action_quit(App& app)
{
    return close_action_quit_in_force(policy_of(app), stored(app, close_action_key)).value;
}

RenderingSetting read_rendering_setting(App& app)
{
    return rendering_in_force(policy_of(app), stored(app, rendering_key)).value;
}

std::chrono::seconds reload_after_sleep_threshold(App& app)
{
    double minutes = reload_after_sleep_in_force(policy_of(app), stored(app, reload_after_sleep_key)).value;
    // Past a hundred years it makes no difference, and the count stays far
    // from overflowing whatever clock it is added to.
    constexpr double longest = 100.0 * 365 * 24 * 60 * 60;
    return std::chrono::seconds(static_cast<int64_t>(std::llround(std::min(minutes * 60, longest))));
}

Result<void> write_close_action(App& app, bool quit)
{
    auto store = open_settings(app);
    if (!store)
        return {};
    store->set(close_action_key, quit ? "quit" : "tray");
    // A failed save keeps the value in memory for the rest of the run.
    return store->save();
}

std::optional<double> read_zoom(App& app)
{
    auto store = open_settings(app);
    if (!store)
        return std::nullopt;
    auto value = store->get(zoom_key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

void write_zoom(App& app, double zoom)
{
    auto store = open_settings(app);
    if (!store)
        return;
    store->set(zoom_key, zoom);
    (void)store->save();
}

} // namespace kv
