// korvane-ops:// links: the deep-link service and the two ways links arrive,
// at the program's own start and from a second start.
#include "links/deep_links.hpp"

#include "app/config.hpp"
#include "app/start_context.hpp"
#include "links/deep_link_handler.hpp"
#include "window/main_window.hpp"
#include "window/site_data.hpp"
#include "links/scheme_registration.hpp"
#include "url/url.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

namespace kv {

std::optional<std::string> link_argument(const std::vector<std::string>& args, const std::vector<std::string>& schemes)
{
    if (args.size() != 2)
        return std::nullopt;
    auto url = url::Url::parse(args[1]);
    if (!url || std::find(schemes.begin(), schemes.end(), url->scheme()) == schemes.end())
        return std::nullopt;
    return url->href();
}

DeepLinkService::DeepLinkService(std::vector<std::string> schemes, std::shared_ptr<CommandRunner> runner)
    : m_schemes(std::move(schemes))
    , m_runner(std::move(runner))
{
}

Result<ServiceStart> DeepLinkService::start(App& app)
{
    std::lock_guard lock(m_mutex);
    m_current = link_argument(app.process().args, m_schemes);
    return ServiceStart::Continue;
}

DeepLinkService::~DeepLinkService()
{
    wait_for_registration();
}

namespace {

Result<std::vector<SchemeRegistration>> registrations_for(App& app, const std::vector<std::string>& schemes)
{
    std::vector<SchemeRegistration> registrations;
    for (auto const& scheme : schemes) {
        KV_ASSIGN_OR_RETURN(SchemeRegistration registration,
            scheme_registration_for(app.process(), builtin_config().product_name, scheme));
        registrations.push_back(std::move(registration));
    }
    return registrations;
}

Result<void> register_all(const std::vector<SchemeRegistration>& registrations, CommandRunner& runner)
{
    for (auto const& registration : registrations)
        KV_TRY(register_scheme(registration, runner));
    return {};
}

} // namespace

void DeepLinkService::register_schemes_in_background(App& app)
{
    wait_for_registration();
    // The environment is read here, on the main thread; the thread only
    // writes the entry and runs the desktop's commands.
    auto registrations = registrations_for(app, m_schemes);
    if (!registrations)
        return;
    m_registration = std::thread([registrations = std::move(*registrations), runner = m_runner] {
        // The lowest priority, for the thread and the commands it starts:
        // during a start the CPU belongs to the page.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        (void)register_all(registrations, *runner);
    });
}

void DeepLinkService::wait_for_registration()
{
    if (m_registration.joinable())
        m_registration.join();
}

std::vector<std::string> DeepLinkService::current_links()
{
    std::lock_guard lock(m_mutex);
    if (!m_current)
        return {};
    return { *m_current };
}

bool DeepLinkService::handle_arguments(App& app, const std::vector<std::string>& args)
{
    auto link = link_argument(args, m_schemes);
    if (!link)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_current = link;
    }
    announce(app, { *link });
    return true;
}

void DeepLinkService::listen(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

void DeepLinkService::announce(App& app, const std::vector<std::string>& urls)
{
    std::string payload = nlohmann::json(urls).dump();
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        listeners = m_listeners;
    }
    // Listeners run on the main-loop thread, after the work already queued
    // there, so the event keeps its place among a second start's steps.
    for (auto& listener : listeners)
        app.loop().post([listener, payload] { listener(payload); });
}

void setup_deep_links(App& app)
{
    auto* service = app.service<DeepLinkService>();
    if (!service)
        return;
    // 1. A registration failure only leaves the scheme unregistered.
    service->register_schemes_in_background(app);
    // 2. The link of this start, if any.
    for (auto const& link : service->current_links())
        handle_deep_link(app, link);
    // 3. Links announced later; a payload that is not an array of URLs is
    //    ignored as a whole.
    service->listen([&app](const std::string& payload) {
        auto urls = nlohmann::json::parse(payload, nullptr, false);
        if (!urls.is_array())
            return;
        std::vector<std::string> links;
        for (auto const& url : urls) {
            if (!url.is_string() || !url::Url::parse(url.get<std::string>()))
                return;
            links.push_back(url.get<std::string>());
        }
        for (auto const& link : links)
            handle_deep_link(app, link);
    });
}

namespace {

void on_main_loop(App& app, std::function<void()> task)
{
    if (app.loop().on_main_thread())
        task();
    else
        app.loop().post(std::move(task));
}

} // namespace

void handle_second_start(App& app, const std::vector<std::string>& argv, const std::string&)
{
    // "--quit" ends this copy as the tray's quit does, window state saved on the way out.
    if (has_quit_flag(argv)) {
        app.loop().post([&app] { app.loop().exit(0); });
        return;
    }
    // 1. The service looks at the arguments itself and may announce a link.
    bool announced = false;
    if (auto* service = app.service<DeepLinkService>())
        announced = service->handle_arguments(app, argv);
    // 2. Anything that begins with the scheme word goes to the handler, except
    //    the link just announced: a one-time sign-in token loaded twice in a
    //    row may be spent by the first load, or cancelled by the second.
    const std::string& word = builtin_config().deep_link_scheme;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (announced && i == 1)
            continue;
        const std::string& arg = argv[i];
        if (arg.size() >= word.size() && arg.compare(0, word.size(), word) == 0)
            handle_deep_link(app, arg);
    }
    // A support request: the portal shows again without the old session.
    if (has_clear_site_data_flag(argv))
        on_main_loop(app, [&app] { clear_site_data_then_load(app, builtin_config().portal_url); });
    // 3. Whatever the arguments were. The working directory is not used.
    on_main_loop(app, [&app] { bring_main_window_forward(app); });
}

} // namespace kv
