// What a window adds around its web view for everyday work: the keys every
// browser has (reload, history, zoom, find, print, close), the mouse's
// back and forward buttons, Ctrl+scroll zoom, the find bar and the filtered
// right-click menu.
#pragma once

#include "app/platform.hpp"
#include "platform/window/find_bar.hpp"

#include <gtk/gtk.h>
#include <optional>
#include <utility>
#include <webkit2/webkit2.h>

namespace kv::platform {

class PageTools {
public:
    // Puts the find bar over the view in a box (widget()) for the window to
    // hold; call once, before the first load.
    PageTools(GtkWindow* window, WebKitWebView* view, const WindowSpec& spec);
    ~PageTools();
    PageTools(const PageTools&) = delete;
    PageTools& operator=(const PageTools&) = delete;

    GtkWidget* widget() const { return m_content; }

private:
    enum class Command { Reload, ReloadBypassingCache, Back, Forward, ZoomIn, ZoomOut, ZoomReset, Find, Print, Close };
    // The command of a key, and whether it is taken before the page sees it.
    static std::optional<std::pair<Command, bool>> binding_for(const GdkEventKey& event);
    bool handle_key(const GdkEventKey& event, bool before_page);
    void run(Command command);

    GtkWindow* m_window;
    WebKitWebView* m_view;
    FindBar m_find_bar;
    GtkWidget* m_content = nullptr;
    std::function<void(double)> m_zoom_changed;
    friend struct PageToolsCallbacks;
};

} // namespace kv::platform
