// The deep-link handler: which korvane-ops:// links the program follows and
// the portal address each one loads in the main window.
#pragma once

#include "app/app.hpp"
#include "url/url.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The portal path a link may name: "/operator", "/operator/..." or
// "/operator?...", optionally behind a leading "/en/". No "//" start, no
// backslash anywhere.
bool passes_deep_link_path_rule(std::string_view text);

// A link token handed to the portal's /auth/link/: 16 to 200 bytes of ASCII
// letters, digits, "-" and "_".
bool is_valid_link_token(std::string_view token);

// The address a link loads, resolved against the portal origin, or nullopt
// when the link is to be ignored. The text form parses it first.
std::optional<std::string> deep_link_target(const url::Url& origin, const url::Url& link);
std::optional<std::string> deep_link_target(const url::Url& origin, std::string_view text);

enum class BringForward {
    Always, // a later start: the window comes forward whatever its arguments were
    WhenFollowed, // the program's own start: only when a link was followed
    Never, // the caller has brought it forward already
};

// Main-loop thread: follows the links of one start in order (each accepted
// link's target loads in the main window; a rejected link does nothing at
// all), then brings the main window forward once, as `when` says. True when
// some link was followed.
bool handle_deep_links(App& app, const std::vector<url::Url>& links, BringForward when);

} // namespace kv
