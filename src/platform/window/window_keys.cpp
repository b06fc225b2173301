// What a window adds around its web view for everyday work: the keys every
// browser has, the mouse's back and forward buttons, Ctrl+scroll zoom, the
// find bar and the filtered right-click menu.
#include "platform/window/window_keys.hpp"

#include "platform/web/right_click_menu.hpp"
#include "platform/web/printing.hpp"
#include "page/navigation_policy.hpp"
#include "page/zoom.hpp"

#include <array>
#include <string_view>

namespace kv::platform {
namespace {

struct KeyBinding {
    guint keyval; // lower case
    guint modifiers; // exactly these of Ctrl, Shift and Alt
    int command;
    // Taken before the page sees the key: the engine scrolls on Alt+arrow
    // itself and so would never hand these back.
    bool before_page = false;
};

// Buttons 8 and 9 are the side buttons most mice label back and forward.
constexpr guint mouse_back_button = 8;
constexpr guint mouse_forward_button = 9;

// Back and forward pass over the built-in pages: the navigation rule never
// lets a step through the history into one (a page can take that step too),
// so the nearest page of the portal is the one to go to.
void step_through_history(WebKitWebView* view, int direction)
{
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    const std::string builtin = std::string(shell_content_scheme) + ":";
    for (int step = direction;; step += direction) {
        WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, step);
        if (!item)
            return;
        const char* uri = webkit_back_forward_list_item_get_uri(item);
        if (!uri || !std::string_view(uri).starts_with(builtin)) {
            webkit_web_view_go_to_back_forward_list_item(view, item);
            return;
        }
    }
}

} // namespace

struct PageToolsCallbacks {
    // Runs after the window has offered the key to the focused widget: the
    // web view hands a key back only when the page did not prevent it, so
    // the page's own shortcuts win.
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept
    {
        return static_cast<PageTools*>(data)->handle_key(*event, false) ? TRUE : FALSE;
    }

    static gboolean on_key_before_page(GtkWidget*, GdkEventKey* event, gpointer data) noexcept
    {
        return static_cast<PageTools*>(data)->handle_key(*event, true) ? TRUE : FALSE;
    }

    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) noexcept
    {
        if (event->type != GDK_BUTTON_PRESS)
            return FALSE;
        auto* self = static_cast<PageTools*>(data);
        if (event->button == mouse_back_button)
            self->run(PageTools::Command::Back);
        else if (event->button == mouse_forward_button)
            self->run(PageTools::Command::Forward);
        else
            return FALSE;
        return TRUE;
    }

    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) noexcept
    {
        if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK)
            return FALSE;
        auto* self = static_cast<PageTools*>(data);
        double dy = 0;
        if (event->direction == GDK_SCROLL_UP)
            dy = -1;
        else if (event->direction == GDK_SCROLL_DOWN)
            dy = 1;
        else if (event->direction == GDK_SCROLL_SMOOTH)
            dy = event->delta_y;
        if (dy < 0)
            self->run(PageTools::Command::ZoomIn);
        else if (dy > 0)
            self->run(PageTools::Command::ZoomOut);
        return TRUE;
    }
};

bool PageTools::handle_key(const GdkEventKey& event, bool before_page)
{
    auto binding = binding_for(event);
    if (!binding || binding->second != before_page)
        return false;
    run(binding->first);
    return true;
}

std::optional<std::pair<PageTools::Command, bool>> PageTools::binding_for(const GdkEventKey& event)
{
    constexpr guint ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK, alt = GDK_MOD1_MASK;
    using enum Command;
    static constexpr std::array bindings {
        KeyBinding { GDK_KEY_F5, 0, int(Reload) },
        KeyBinding { GDK_KEY_r, ctrl, int(Reload) },
        KeyBinding { GDK_KEY_r, ctrl | shift, int(ReloadBypassingCache) },
        KeyBinding { GDK_KEY_F5, ctrl, int(ReloadBypassingCache) },
        KeyBinding { GDK_KEY_Left, alt, int(Back), true },
        KeyBinding { GDK_KEY_Right, alt, int(Forward), true },
        KeyBinding { GDK_KEY_Back, 0, int(Back), true },
        KeyBinding { GDK_KEY_Forward, 0, int(Forward), true },
        KeyBinding { GDK_KEY_f, ctrl, int(Find) },
        KeyBinding { GDK_KEY_p, ctrl, int(Print) },
        KeyBinding { GDK_KEY_w, ctrl, int(Close) },
    };
    // Zoom keys ignore Shift: "+" needs it on some layouts and not on others.
    static constexpr std::array zoom_keys {
        KeyBinding { GDK_KEY_plus, ctrl, int(ZoomIn) },
        KeyBinding { GDK_KEY_equal, ctrl, int(ZoomIn) },
        KeyBinding { GDK_KEY_KP_Add, ctrl, int(ZoomIn) },
        KeyBinding { GDK_KEY_minus, ctrl, int(ZoomOut) },
        KeyBinding { GDK_KEY_KP_Subtract, ctrl, int(ZoomOut) },
        KeyBinding { GDK_KEY_0, ctrl, int(ZoomReset) },
        KeyBinding { GDK_KEY_KP_0, ctrl, int(ZoomReset) },
        KeyBinding { GDK_KEY_KP_Insert, ctrl, int(ZoomReset) },
    };
    guint modifiers = event.state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
    guint keyval = gdk_keyval_to_lower(event.keyval);
    for (auto const& binding : bindings) {
        if (binding.keyval == keyval && binding.modifiers == modifiers)
            return std::pair { Command(binding.command), binding.before_page };
    }
    for (auto const& binding : zoom_keys) {
        if (binding.keyval == keyval && binding.modifiers == (modifiers & ~guint(GDK_SHIFT_MASK)))
            return std::pair { Command(binding.command), binding.before_page };
    }
    return std::nullopt;
}

PageTools::PageTools(GtkWindow* window, WebKitWebView* view, const WindowSpec& spec)
    : m_window(window)
    , m_view(view)
    , m_find_bar(view)
    , m_zoom_changed(spec.zoom_changed)
{
    // Held until this object goes: GTK may destroy the window first.
    g_object_ref(m_window);
    g_object_ref(m_view);
    m_content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(m_content), m_find_bar.widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_content), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_widget_show(m_content);

    webkit_web_view_set_zoom_level(view, valid_zoom(spec.zoom));
    g_signal_connect(window, "key-press-event", G_CALLBACK(PageToolsCallbacks::on_key_before_page), this);
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(PageToolsCallbacks::on_key), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(PageToolsCallbacks::on_button), this);
    g_signal_connect(view, "scroll-event", G_CALLBACK(PageToolsCallbacks::on_scroll), this);
    attach_context_menu(view, spec.open_externally);
    attach_page_printing(view);
}

PageTools::~PageTools()
{
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_object_unref(m_view);
    g_object_unref(m_window);
}

void PageTools::run(Command command)
{
    switch (command) {
    case Command::Reload:
        webkit_web_view_reload(m_view);
        break;
    case Command::ReloadBypassingCache:
        webkit_web_view_reload_bypass_cache(m_view);
        break;
    case Command::Back:
        step_through_history(m_view, -1);
        break;
    case Command::Forward:
        step_through_history(m_view, 1);
        break;
    case Command::ZoomIn:
    case Command::ZoomOut:
    case Command::ZoomReset: {
        ZoomStep step = command == Command::ZoomIn ? ZoomStep::In
            : command == Command::ZoomOut          ? ZoomStep::Out
                                                   : ZoomStep::Reset;
        double level = step_zoom(webkit_web_view_get_zoom_level(m_view), step);
        webkit_web_view_set_zoom_level(m_view, level);
        if (m_zoom_changed) {
            try {
                m_zoom_changed(level);
            } catch (...) {
                // Keeping the level is best effort; the page is zoomed either way.
            }
        }
        break;
    }
    case Command::Find:
        m_find_bar.open();
        break;
    case Command::Print:
        print_page(m_view, m_window);
        break;
    case Command::Close:
        // The same way as the title bar's close button: the window's close handler decides.
        gtk_window_close(m_window);
        break;
    }
}

} // namespace kv::platform
