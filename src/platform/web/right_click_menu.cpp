// The page's right-click menu, filtered by the program's rule, with its
// own "Link im Browser öffnen" and "Link-Adresse kopieren".
#include "platform/web/right_click_menu.hpp"

#include "app/config.hpp"
#include "page/context_menu.hpp"

#include <gtk/gtk.h>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

using OpenExternally = std::function<void(const std::string&)>;

// Translates WebKit's stock actions into the rule's MenuAction. NO_ACTION, which custom items
// report, and every action not listed both map to Other, so the rule judges them alike.
MenuAction menu_action(WebKitContextMenuAction action)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
        return MenuAction::Other;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        return MenuAction::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return MenuAction::OpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        return MenuAction::CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return MenuAction::DownloadLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        return MenuAction::OpenImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        return MenuAction::OpenFrameInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        return MenuAction::OpenVideoInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return MenuAction::OpenAudioInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return MenuAction::InspectElement;
    default:
        return MenuAction::Other;
    }
}

// `data` is the view's OpenExternally, and `target` is the link string own_item attached. The
// callback is noexcept, so any exception is swallowed here.
void on_open_in_browser(GSimpleAction*, GVariant* target, gpointer data) noexcept
{
    try {
        (*static_cast<OpenExternally*>(data))(g_variant_get_string(target, nullptr));
    } catch (...) {
        // Opening a link is a visible side effect only; a failure is dropped.
    }
}

// A length of -1 means the text is NUL-terminated.
void on_copy_link(GSimpleAction*, GVariant* target, gpointer) noexcept
{
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), g_variant_get_string(target, nullptr), -1);
}

// A new GSimpleAction is built each time the menu opens. The link travels as the action's string
// target, and it is "" when the link has no external target.
WebKitContextMenuItem* own_item(OwnMenuAction own, const std::string& link, OpenExternally* open_externally)
{
    // Any own action other than OpenLinkInBrowser is built as the copy action.
    bool open = own == OwnMenuAction::OpenLinkInBrowser;
    GSimpleAction* action = g_simple_action_new(open ? "open-link-in-browser" : "copy-link-address", G_VARIANT_TYPE_STRING);
    if (open)
        g_signal_connect(action, "activate", G_CALLBACK(on_open_in_browser), open_externally);
    else
        g_signal_connect(action, "activate", G_CALLBACK(on_copy_link), nullptr);
    std::string text(label(own));
    WebKitContextMenuItem* item
        = webkit_context_menu_item_new_from_gaction(G_ACTION(action), text.c_str(), g_variant_new_string(link.c_str()));
    // The item keeps the action, so only this function's reference is dropped.
    g_object_unref(action);
    return item;
}

// The handler rebuilds the menu in the order filter_context_menu chooses. It always returns FALSE,
// so WebKit shows the result. If the rule throws, the menu stays exactly as WebKit built it.
gboolean on_context_menu(
    WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) noexcept
{
    MenuContext context;
    context.developer_extras = builtin_config().developer_extras;
    // context.link stays empty unless the hit is a link that has a URI.
    if (hit && webkit_hit_test_result_context_is_link(hit)) {
        if (const char* uri = webkit_hit_test_result_get_link_uri(hit))
            context.link = uri;
    }
    // `items` and `proposed` are filled in step, so choice.proposed indexes both. For example,
    // choice.proposed == 2 appends the third original item.
    std::vector<WebKitContextMenuItem*> items;
    std::vector<MenuAction> proposed;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        // The extra reference keeps each item alive across webkit_context_menu_remove_all, so it
        // can be appended again.
        g_object_ref(item);
        items.push_back(item);
        proposed.push_back(webkit_context_menu_item_is_separator(item)
                ? MenuAction::Separator
                : menu_action(webkit_context_menu_item_get_stock_action(item)));
    }
    std::vector<MenuChoice> chosen;
    try {
        chosen = filter_context_menu(proposed, context);
    } catch (...) {
        for (auto* item : items)
            g_object_unref(item);
        return FALSE;
    }
    webkit_context_menu_remove_all(menu);
    // Both own items get the external target of the link, or "" when there is no link or no
    // external target.
    std::string link = context.link ? external_link_target(*context.link).value_or("") : "";
    for (auto const& choice : chosen) {
        // A choice with neither a proposed index nor an own action adds nothing.
        if (choice.proposed)
            webkit_context_menu_append(menu, items[*choice.proposed]);
        else if (choice.own)
            webkit_context_menu_append(menu, own_item(*choice.own, link, static_cast<OpenExternally*>(data)));
    }
    // This releases the references taken while collecting. Items that were appended again are held
    // by the menu.
    for (auto* item : items)
        g_object_unref(item);
    return FALSE;
}

} // namespace

// The callback is moved to the heap and stored on the view, which deletes it when the view is
// finalized. The handler gets the same pointer.
void attach_context_menu(WebKitWebView* view, OpenExternally open_externally)
{
    auto* owned = new OpenExternally(std::move(open_externally));
    g_object_set_data_full(G_OBJECT(view), "kvops-open-externally", owned,
        [](gpointer data) { delete static_cast<OpenExternally*>(data); });
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), owned);
}

} // namespace kv::platform
