// korvane-ops:// links: the deep-link service (scheme registration and the
// link of the program's own start), the setup step's link handling and the
// second-start callback.
#pragma once

#include "app/app.hpp"
#include "base/process_runner.hpp"
#include "url/url.hpp"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv {

// The link an argument list carries the way the desktop hands one over:
// exactly one argument after the program path, parsing as a URL of one of
// `schemes`; else nullopt.
std::optional<url::Url> link_argument(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// The links a later start hands over, in argument order, each parsed once:
// its one argument when that is a link of `scheme` (as link_argument), and
// every argument, program path included, that begins with the scheme's name
// and parses as a link of it.
std::vector<url::Url> second_start_links(const std::vector<std::string>& args, const std::string& scheme);

class DeepLinkService final : public Service {
public:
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
    // The link of the program's own start, if it had one.
    const std::optional<url::Url>& start_link() const { return m_start_link; }

private:
    const std::vector<std::string> m_schemes;
    const std::shared_ptr<CommandRunner> m_runner;
    std::optional<url::Url> m_start_link;
    std::thread m_registration;
};

// Setup step: registers the schemes (in the background) and follows the
// start's own link. Errors are dropped; the program goes on.
void setup_deep_links(App& app);

// The second-start callback, on the single-instance thread: "--quit" ends
// this copy; otherwise the main-loop thread clears the site data when asked,
// follows the start's links in order and brings the main window forward
// once, whatever the arguments were.
void handle_second_start(App& app, const std::vector<std::string>& argv, const std::string& cwd);

} // namespace kv
