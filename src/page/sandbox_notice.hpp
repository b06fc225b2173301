// What the window says when WebKit's sandbox for portal pages cannot start.
// No web page can be shown then (every web process runs in that sandbox),
// so the window draws these texts itself, in the look of the built-in pages.
#pragma once

#include <string_view>

namespace kv {

struct PageNotice {
    std::string_view heading;
    std::string_view text; // German, the program's language
    std::string_view text_en; // the same for an English-speaking IT support
};

inline constexpr PageNotice sandbox_failure_notice {
    "Schutzumgebung nicht verfügbar",
    "Korvane Ops kann seine Schutzumgebung nicht starten. Bitte wenden Sie sich an Ihre IT-Betreuung.",
    "Korvane Ops cannot start the sandbox it shows the portal in. Please contact your IT support.",
};

} // namespace kv
