// The close behaviour and the page zoom, kept under "closeAction" and
// "zoom" in settings.json.
#include "settings/settings_store.hpp"

#include "settings/kv_store.hpp"

namespace kv {
namespace {

constexpr const char* settings_file = "settings.json";
constexpr const char* close_action_key = "closeAction";
constexpr const char* rendering_key = "rendering";
constexpr const char* zoom_key = "zoom";

// Null when the store cannot be opened: reads then give tray and writes are skipped.
std::shared_ptr<KeyValueStore> open_settings(App& app)
{
    auto* service = app.service<KeyValueStoreService>();
    return service ? service->open(settings_file) : nullptr;
}

} // namespace

bool read_close_action_quit(App& app)
{
    auto store = open_settings(app);
    if (!store)
        return false;
    auto value = store->get(close_action_key);
    return value && value->is_string() && value->get_ref<const std::string&>() == "quit";
}

RenderingSetting read_rendering_setting(App& app)
{
    auto store = open_settings(app);
    if (!store)
        return RenderingSetting::Auto;
    auto value = store->get(rendering_key);
    bool software = value && value->is_string() && value->get_ref<const std::string&>() == "software";
    return software ? RenderingSetting::Software : RenderingSetting::Auto;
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
