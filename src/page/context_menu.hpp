// The page's right-click menu: which of the engine's entries stay, and the
// program's own link entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The engine's entries this program tells apart; the adapter maps its own
// ids onto these, everything else arrives as Other and stays.
enum class MenuAction {
    Separator,
    OpenLink,
    OpenLinkInNewWindow,
    CopyLinkAddress,
    DownloadLink,
    OpenImageInNewWindow,
    OpenFrameInNewWindow,
    OpenVideoInNewWindow,
    OpenAudioInNewWindow,
    InspectElement,
    Other,
};

// The program's own entries.
enum class OwnMenuAction {
    OpenLinkInBrowser, // "Link im Browser öffnen"
    CopyLinkAddress, // "Link-Adresse kopieren"
};

struct MenuContext {
    std::optional<std::string> link; // the address under the pointer, when it is a link
    bool developer_extras = false; // the inspector is on (test builds)
};

// One entry of the menu to show: an engine entry by its index in the
// proposed list, or one of the program's own.
struct MenuChoice {
    std::optional<size_t> proposed;
    std::optional<OwnMenuAction> own;
    bool operator==(const MenuChoice&) const = default;
};

// The menu to show for the engine's proposal: entries that need a second
// window (or, without developer extras, the inspector) go, the engine's
// "copy link" makes way for the program's own link entries, and separators
// never lead, trail or double.
std::vector<MenuChoice> filter_context_menu(const std::vector<MenuAction>& proposed, const MenuContext& context);

// The address "Link im Browser öffnen" hands to the desktop, or nothing for
// links the desktop should not get (script, file and other local schemes).
std::optional<std::string> external_link_target(std::string_view link);

// German labels of the program's own entries.
std::string_view label(OwnMenuAction action);

} // namespace kv
