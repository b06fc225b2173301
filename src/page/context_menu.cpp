// The page's right-click menu: which of the engine's entries stay, and the
// program's own link entries.
#include "page/context_menu.hpp"

#include "url/url.hpp"

#include <algorithm>
#include <array>

namespace kv {
namespace {

// There is only one window and no second one to open into.
constexpr std::array removed_actions {
    MenuAction::OpenLinkInNewWindow,
    MenuAction::OpenImageInNewWindow,
    MenuAction::OpenFrameInNewWindow,
    MenuAction::OpenVideoInNewWindow,
    MenuAction::OpenAudioInNewWindow,
    // Replaced by the program's own entry, next to "Link im Browser öffnen".
    MenuAction::CopyLinkAddress,
};

// Schemes that external_link_target accepts, compared with the parsed scheme; any other scheme
// (file, javascript and the like) gives no target, and then no link entries.
constexpr std::array link_schemes { "https", "http", "mailto", "tel", "sms" };

// InspectElement depends on developer_extras alone; every other action is dropped only when it is
// in removed_actions.
bool removed(MenuAction action, const MenuContext& context)
{
    if (action == MenuAction::InspectElement)
        return !context.developer_extras;
    return std::find(removed_actions.begin(), removed_actions.end(), action) != removed_actions.end();
}

} // namespace

std::vector<MenuChoice> filter_context_menu(const std::vector<MenuAction>& proposed, const MenuContext& context)
{
    std::vector<MenuChoice> menu;
    // Adds a separator only after a real entry that is not itself a separator, so the menu never
    // starts with one and never holds two in a row; the program's own entries count as real
    // entries.
    auto push_separator = [&](size_t index) {
        if (!menu.empty() && !(menu.back().proposed && proposed[*menu.back().proposed] == MenuAction::Separator))
            menu.push_back(MenuChoice { index, std::nullopt });
    };
    // The program's link entries appear only for a link whose address passes external_link_target;
    // a link with another scheme gets neither entry.
    bool link_entries = context.link && external_link_target(*context.link);
    bool placed = false;
    for (size_t index = 0; index < proposed.size(); ++index) {
        MenuAction action = proposed[index];
        if (action == MenuAction::Separator) {
            push_separator(index);
            continue;
        }
        // The link test below runs even for removed entries, so a dropped CopyLinkAddress can
        // still anchor the program's entries: for [OpenLinkInNewWindow, CopyLinkAddress] with an
        // https link, the menu holds just OpenLinkInBrowser and the program's CopyLinkAddress.
        if (!removed(action, context))
            menu.push_back(MenuChoice { index, std::nullopt });
        // The program's link entries follow the engine's first link entry.
        bool link_action = action == MenuAction::OpenLink || action == MenuAction::OpenLinkInNewWindow
            || action == MenuAction::CopyLinkAddress || action == MenuAction::DownloadLink;
        // placed keeps the pair to one insertion, after the first engine link entry only.
        if (link_entries && !placed && link_action) {
            menu.push_back(MenuChoice { std::nullopt, OwnMenuAction::OpenLinkInBrowser });
            menu.push_back(MenuChoice { std::nullopt, OwnMenuAction::CopyLinkAddress });
            placed = true;
        }
    }
    // When the engine proposed no link entry, the program's pair goes at the top.
    if (link_entries && !placed) {
        menu.insert(menu.begin(), { MenuChoice { std::nullopt, OwnMenuAction::OpenLinkInBrowser },
                                      MenuChoice { std::nullopt, OwnMenuAction::CopyLinkAddress } });
    }
    // Trailing separators are trimmed: [Other, Separator] yields only the entry at index 0.
    while (!menu.empty() && menu.back().proposed && proposed[*menu.back().proposed] == MenuAction::Separator)
        menu.pop_back();
    return menu;
}

std::optional<std::string> external_link_target(std::string_view link)
{
    auto url = url::Url::parse(link);
    if (!url || std::find(link_schemes.begin(), link_schemes.end(), url->scheme()) == link_schemes.end())
        return std::nullopt;
    return url->href();
}

std::string_view label(OwnMenuAction action)
{
    switch (action) {
    case OwnMenuAction::OpenLinkInBrowser:
        return "Link im Browser öffnen";
    case OwnMenuAction::CopyLinkAddress:
        return "Link-Adresse kopieren";
    }
    return {};
}

} // namespace kv
