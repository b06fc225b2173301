// The settings in force: policy, then the user's choice, then the default.
#include "settings/settings_in_force.hpp"

namespace kv {
namespace {

bool stored_text_is(const StoredValue& stored, std::string_view text)
{
    // False for no value or a non-string value, so a number or an object never counts as any of
    // the choices.
    return stored && stored->is_string() && stored->get_ref<const std::string&>() == text;
}

bool stored_text_is_one_of(const StoredValue& stored, std::string_view first, std::string_view second)
{
    return stored_text_is(stored, first) || stored_text_is(stored, second);
}

} // namespace

InForce<bool> close_action_quit_in_force(const Policy& policy, const StoredValue& stored)
{
    // The policy wins whenever it sets a value, whatever settings.json holds.
    if (policy.close_action_quit)
        return { *policy.close_action_quit, ValueSource::PolicyFile };
    // Only the two known texts count as the user's choice: "tray" gives false with source
    // SettingsFile, while "Quit" or a number falls through to the built-in false.
    if (stored_text_is_one_of(stored, "tray", "quit"))
        return { stored_text_is(stored, "quit"), ValueSource::SettingsFile };
    return { false, ValueSource::BuiltIn };
}

InForce<RenderingSetting> rendering_in_force(const Policy& policy, const StoredValue& stored)
{
    // A policy of false means automatic rendering, not a ban on software rendering.
    if (policy.software_rendering)
        return { *policy.software_rendering ? RenderingSetting::Software : RenderingSetting::Auto,
            ValueSource::PolicyFile };
    if (stored_text_is_one_of(stored, "auto", "software"))
        return { stored_text_is(stored, "software") ? RenderingSetting::Software : RenderingSetting::Auto,
            ValueSource::SettingsFile };
    return { RenderingSetting::Auto, ValueSource::BuiltIn };
}

InForce<double> reload_after_sleep_in_force(const Policy& policy, const StoredValue& stored)
{
    if (policy.reload_after_sleep_minutes)
        return { *policy.reload_after_sleep_minutes, ValueSource::PolicyFile };
    // An absent stored value skips the parse; whatever reload_minutes_from rejects falls back to
    // the default of 10.
    if (auto minutes = stored ? reload_minutes_from(*stored) : std::nullopt)
        return { *minutes, ValueSource::SettingsFile };
    return { default_reload_after_sleep_minutes, ValueSource::BuiltIn };
}

InForce<bool> autostart_in_force(const Policy& policy, const Result<bool>& entry_exists)
{
    if (policy.autostart)
        return { *policy.autostart, ValueSource::PolicyFile };
    // There is no built-in branch: without a policy the entry decides, and a failed check still
    // names the entry as the source, with false.
    return { entry_exists.value_or(false), ValueSource::AutostartEntry };
}

} // namespace kv
