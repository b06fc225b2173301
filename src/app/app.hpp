// The application handle and its builder: services started in order, managed
// state and the setup step.
#pragma once

#include "app/commands.hpp"
#include "app/managed_state.hpp"
#include "app/platform.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class App;

enum class ServiceStart { Continue, EndProcess };

// A platform service of the window shell. Started once, in order, on the
// main thread before the setup step.
class Service {
public:
    virtual ~Service() = default;
    // May end the start early (a second copy of the program, for instance).
    virtual Result<ServiceStart> start(App& app) = 0;
    // Main-loop thread, for every window the shell creates, before it is shown.
    virtual void window_created(App&, Window&) { }
    // Main-loop thread, after the loop has ended and before the process ends.
    virtual void exit_work(App&) { }
};

class App {
public:
    explicit App(Platform platform);

    WindowShell& shell() { return *m_platform.shell; }
    MainLoop& loop() { return m_platform.shell->loop(); }
    Notifier& notifier() { return *m_platform.notifier; }
    Opener& opener() { return *m_platform.opener; }
    Clock& clock() { return *m_platform.clock; }
    SecretStore& secrets() { return *m_platform.secrets; }
    const ProcessInfo& process() const { return m_platform.process; }
    Platform& platform() { return m_platform; }

    // Shared records (Shell, UpdaterState, ...).
    ManagedState& state() { return m_state; }
    template<class T>
    T* state_of()
    {
        return m_state.get<T>();
    }

    // Services, looked up by their type.
    template<class S>
    S* service()
    {
        auto* holder = m_services_by_type.get<std::shared_ptr<S>>();
        return holder ? holder->get() : nullptr;
    }

    // Creates a window and lets every service see it before it shows.
    Result<Window*> create_window(const WindowSpec& spec);

    // Main-loop thread: runs the services' exit work (once).
    void run_exit_work();

private:
    friend class AppBuilder;
    Platform m_platform;
    ManagedState m_state;
    ManagedState m_services_by_type;
    std::vector<std::shared_ptr<Service>> m_services;
    bool m_exit_work_done = false;
};

class AppBuilder {
public:
    // Services start in the order they are added.
    template<class S>
    AppBuilder& service(std::shared_ptr<S> service)
    {
        m_services.push_back(service);
        m_service_registrations.push_back([service](App& app) {
            return app.m_services_by_type.manage<std::shared_ptr<S>>(service);
        });
        return *this;
    }

    // Registers a shared record; a second record of the same type fails the build.
    template<class T, class... Args>
    AppBuilder& manage(Args&&... args)
    {
        m_state_registrations.push_back([... args = std::forward<Args>(args)](App& app) mutable {
            return app.state().manage<T>(std::move(args)...);
        });
        return *this;
    }

    AppBuilder& setup(std::function<Result<void>(App&)> setup);

    struct Built {
        std::unique_ptr<App> app; // null when a service ended the start
    };
    // Starts the services in order, registers the state, runs the setup step.
    Result<Built> build(Platform platform);

private:
    std::vector<std::shared_ptr<Service>> m_services;
    std::vector<std::function<Result<void>(App&)>> m_service_registrations;
    std::vector<std::function<Result<void>(App&)>> m_state_registrations;
    std::function<Result<void>(App&)> m_setup;
};

} // namespace kv
