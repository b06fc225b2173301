// The startup sequence: from the process arguments and the built-in
// configuration to a running main loop.
#pragma once

#include "app/platform.hpp"
#include "url/url.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kv {

class App;

// What the startup sequence hands to the setup step.
struct StartContext {
    url::Url portal_url;
    url::Url portal_origin;
    std::string portal_host;
    bool hidden = false;
};

// True when an argument equals "--hidden" exactly.
bool has_hidden_flag(const std::vector<std::string>& args);

// Steps 1 to 4 of the start: portal addresses and the hidden-start flag.
Result<StartContext> make_start_context(const std::string& portal_url, const std::vector<std::string>& args);

// The text of the page-initialisation script that publishes the frozen
// description object.
std::string description_object_script();

// Quotes a text as a JavaScript string literal.
std::string js_quote(std::string_view text);

// "--version" and "--help" are answered before anything starts (so they never
// reach a running copy); returns the text to print, or nullopt to start.
std::optional<std::string> early_answer(const std::vector<std::string>& args);

// Runs the program on the given platform; returns the exit code. A startup
// failure prints "Korvane Ops konnte nicht starten: ..." and aborts.
int run(Platform platform);

// Test hook: when set, the setup step fails with this text (see README).
inline constexpr const char* injected_setup_failure_env = "KVOPS_TEST_FAIL_SETUP";

} // namespace kv
