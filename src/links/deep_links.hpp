// korvane-ops:// links: the deep-link service (scheme registration, the link
// of the program's own start, the "deep-link://new-url" event), the setup
// step's link handling and the second-start callback.
#pragma once

#include "app/app.hpp"
#include "base/process_runner.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv {

inline constexpr const char* new_url_event = "deep-link://new-url";

// The link an argument list carries: exactly one argument after the program
// path, parsing as a URL of one of `schemes` (its serialization), else nullopt.
std::optional<std::string> link_argument(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

class DeepLinkService final : public Service {
public:
    // Receives the event's payload, a JSON array of URL texts; main-loop thread.
    using Listener = std::function<void(const std::string& payload)>;

    explicit DeepLinkService(
        std::vector<std::string> schemes, std::shared_ptr<CommandRunner> runner = std::make_shared<PosixCommandRunner>());
    ~DeepLinkService() override;

    // Takes the link of the program's own start from the process arguments.
    Result<ServiceStart> start(App& app) override;

    // Registers every scheme with the desktop, on a thread of its own: its
    // desktop commands must not hold up the main loop while the first page
    // loads. The first error ends it; errors are dropped.
    void register_schemes_in_background(App& app);
    // Waits for a background registration, if one runs.
    void wait_for_registration();
    // The current link: the start's own, or the last one a second start handed over.
    std::vector<std::string> current_links();
    // Any thread: records and announces the link of a second start's
    // arguments; true when there was one (argument 1).
    bool handle_arguments(App& app, const std::vector<std::string>& args);
    // Main-loop thread: subscribes to "deep-link://new-url".
    void listen(Listener listener);

private:
    void announce(App& app, const std::vector<std::string>& urls);

    const std::vector<std::string> m_schemes;
    const std::shared_ptr<CommandRunner> m_runner;
    std::mutex m_mutex;
    std::optional<std::string> m_current;
    std::vector<Listener> m_listeners;
    std::thread m_registration;
};

// Setup step: registers the schemes (in the background), follows the start's
// links and listens for later ones. Errors are dropped; the program goes on.
void setup_deep_links(App& app);

// The second-start callback: the deep-link service's own argument handling,
// then every other argument that begins with the scheme word to the handler
// (each link of the start is followed once), then the main window comes forward. Runs on the single-instance thread.
void handle_second_start(App& app, const std::vector<std::string>& argv, const std::string& cwd);

} // namespace kv
