// korvane-ops:// links: the deep-link service and the two ways links arrive,
// at the program's own start and from a second start. Each argument is
// parsed once; the handler gets the parsed link.
#include "links/deep_links.hpp"

#include "app/config.hpp"
#include "app/start_context.hpp"
#include "links/deep_link_handler.hpp"
#include "links/scheme_registration.hpp"
#include "window/main_window.hpp"
#include "window/site_data.hpp"

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace kv {

std::optional<url::Url> link_argument(const std::vector<std::string>& args, const std::vector<std::string>& schemes)
{
    if (args.size() != 2)
        return std::nullopt;
    auto url = url::Url::parse(args[1]);
    if (!url || std::find(schemes.begin(), schemes.end(), url->scheme()) == schemes.end())
        return std::nullopt;
    return url;
}

std::vector<url::Url> second_start_links(const std::vector<std::string>& args, const std::string& scheme)
{
    std::vector<url::Url> links;
    for (size_t i = 0; i < args.size(); ++i) {
        // The desktop's one argument counts however its scheme is written;
        // among more arguments only those that begin with the scheme's name.
        const bool the_one_argument = args.size() == 2 && i == 1;
        if (!the_one_argument && !args[i].starts_with(scheme))
            continue;
        auto url = url::Url::parse(args[i]);
        if (url && url->scheme() == scheme)
            links.push_back(std::move(*url));
    }
    return links;
}

DeepLinkService::DeepLinkService(std::vector<std::string> schemes, std::shared_ptr<CommandRunner> runner)
    : m_schemes(std::move(schemes))
    , m_runner(std::move(runner))
{
}

Result<ServiceStart> DeepLinkService::start(App& app)
{
    m_start_link = link_argument(app.process().args, m_schemes);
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

void setup_deep_links(App& app)
{
    auto* service = app.service<DeepLinkService>();
    if (!service)
        return;
    // 1. A registration failure only leaves the scheme unregistered.
    service->register_schemes_in_background(app);
    // 2. The link of this start, if any; a rejected one does nothing at all.
    if (service->start_link())
        handle_deep_links(app, { *service->start_link() }, BringForward::WhenFollowed);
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
    // Each link once: a one-time sign-in token loaded twice in a row may be
    // spent by the first load, or cancelled by the second.
    auto links = second_start_links(argv, builtin_config().deep_link_scheme);
    const bool clear = has_clear_site_data_flag(argv);
    on_main_loop(app, [&app, links = std::move(links), clear] {
        // The window comes forward whatever the arguments were. The working
        // directory is not used.
        if (!clear) {
            handle_deep_links(app, links, BringForward::Always);
            return;
        }
        // A support request: the page shown goes first, so it cannot write
        // its session back, then the site data; only then the links of the
        // same start load, or else the portal, without the old session.
        clear_site_data_behind_the_page(app, [&app, links] {
            if (!handle_deep_links(app, links, BringForward::Never)) {
                if (Window* window = app.shell().find_window(main_window_label))
                    (void)window->load_url(builtin_config().portal_url);
            }
        });
        bring_main_window_forward(app);
    });
}

} // namespace kv
