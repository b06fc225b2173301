// The deep-link handler: which korvane-ops:// links the program follows and
// the portal address each one loads in the main window.
#pragma once

#include "app/app.hpp"
#include "url/url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The portal path a link may name: "/operator", "/operator/..." or
// "/operator?...", optionally behind a leading "/en/". No "//" start, no
// backslash anywhere.
bool passes_deep_link_path_rule(std::string_view text);

// A link token handed to the portal's /auth/link/: 16 to 200 bytes of ASCII
// letters, digits, "-" and "_".
bool is_valid_link_token(std::string_view token);

// The address a link loads, resolved against the portal origin, or nullopt
// when the link is to be ignored.
std::optional<std::string> deep_link_target(const url::Url& origin, std::string_view text);

// Follows one link: loads its target in the main window and brings the
// window forward. A rejected link does nothing at all. Any thread; the
// window work runs on the main-loop thread.
void handle_deep_link(App& app, const std::string& text);

} // namespace kv
