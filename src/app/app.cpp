// The application handle and builder.
#include "app/app.hpp"

namespace kv {

App::App(Platform platform)
    : m_platform(std::move(platform))
{
}

// When the shell fails, no service sees the window; otherwise the services see it in the order
// they were added to the builder.
Result<Window*> App::create_window(const WindowSpec& spec)
{
    KV_ASSIGN_OR_RETURN(Window * window, shell().create_window(spec));
    for (auto& service : m_services)
        service->window_created(*this, *window);
    return window;
}

void App::run_exit_work()
{
    if (m_exit_work_done)
        return;
    // Set before the loop, so any later call, even one made from inside a service's exit_work,
    // returns at once.
    m_exit_work_done = true;
    for (auto& service : m_services)
        service->exit_work(*this);
}

AppBuilder& AppBuilder::setup(std::function<Result<void>(App&)> setup)
{
    m_setup = std::move(setup);
    return *this;
}

Result<AppBuilder::Built> AppBuilder::build(Platform platform)
{
    auto app = std::make_unique<App>(std::move(platform));
    // These registrations run before the first start, so service<S>() already finds every service
    // while the services start.
    for (auto& registration : m_service_registrations)
        KV_TRY(registration(*app));
    app->m_services = m_services;
    for (auto& service : m_services) {
        KV_ASSIGN_OR_RETURN(ServiceStart outcome, service->start(*app));
        // An EndProcess returns an empty Built: later services, the state and the setup step are
        // skipped, and the App is destroyed.
        if (outcome == ServiceStart::EndProcess)
            return Built {};
    }
    for (auto& registration : m_state_registrations)
        KV_TRY(registration(*app));
    if (m_setup)
        KV_TRY(m_setup(*app));
    return Built { std::move(app) };
}

} // namespace kv
