// The single-instance service over the platform's InstanceBus.
#include "links/single_instance.hpp"

#include "app/automation.hpp"
#include "app/config.hpp"
#include "app/start_context.hpp"

#include <climits>
#include <unistd.h>

namespace kv {
namespace {

// The working directory as text; empty when it cannot be determined.
std::string current_directory()
{
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return {};
    return buffer;
}

std::string forward_failure_text(const std::string& message)
{
    return "failed to forward arguments to the running instance: " + message;
}

} // namespace

std::string single_instance_bus_name(std::string_view identifier)
{
    return std::string(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view bus_name)
{
    std::string path = "/";
    for (char c : bus_name)
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

Result<HandOver> hand_over_to_running_copy(InstanceBus& bus, const std::vector<std::string>& args)
{
    if (has_automation_flag(args))
        return HandOver::NoRunningCopy;
    const std::string name = single_instance_bus_name(builtin_config().identifier);
    auto forwarded = bus.forward(name, single_instance_object_path(name), args, current_directory());
    if (!forwarded)
        return fail(forward_failure_text(forwarded.error().message));
    return forwarded->delivery == Delivery::Delivered ? HandOver::Handed : HandOver::NoRunningCopy;
}

SingleInstanceService::SingleInstanceService(SecondStartCallback callback)
    : m_callback(std::move(callback))
{
}

Result<ServiceStart> SingleInstanceService::start(App& app)
{
    // "--quit" with no copy to end has nothing to do: no window, no tray.
    const bool quit = has_quit_flag(app.process().args);
    InstanceBus* bus = app.platform().instance_bus;
    if (!bus)
        return quit ? ServiceStart::EndProcess : ServiceStart::Continue;
    // An automation run keeps to itself: it neither hands its arguments to
    // the user's copy nor answers later starts.
    if (has_automation_flag(app.process().args))
        return ServiceStart::Continue;
    const std::string name = single_instance_bus_name(builtin_config().identifier);
    const std::string path = single_instance_object_path(name);

    auto claimed = bus->claim(name, path, [this, &app](const std::vector<std::string>& argv, const std::string& cwd) {
        if (m_callback)
            m_callback(app, argv, cwd);
    });
    // No session bus, or another failure than an owner: run on alone; later
    // starts will not find this copy.
    if (!claimed)
        return quit ? ServiceStart::EndProcess : ServiceStart::Continue;
    if (*claimed == ClaimOutcome::Claimed) {
        if (quit) {
            bus->release();
            return ServiceStart::EndProcess;
        }
        m_serving = true;
        return ServiceStart::Continue;
    }

    auto forwarded = bus->forward(name, path, app.process().args, current_directory());
    if (!forwarded)
        return fail(forward_failure_text(forwarded.error().message));
    switch (forwarded->delivery) {
    case Delivery::Delivered:
        return ServiceStart::EndProcess;
    case Delivery::NoBus:
        return fail(forwarded->reason);
    case Delivery::NoOwner:
        break;
    }
    // The owner went away between the claim and the call.
    return fail(forward_failure_text(forwarded->reason));
}

void SingleInstanceService::exit_work(App& app)
{
    if (!m_serving.exchange(false))
        return;
    if (InstanceBus* bus = app.platform().instance_bus)
        bus->release();
}

} // namespace kv
