// The download strip's widgets.
#include "platform/window/download_strip.hpp"

namespace kv::platform {
namespace {

    // How long a finished line stays, so that the user can still open the file.
    constexpr guint line_linger_seconds = 30;

    // Labels are left-aligned and ellipsized in the middle, so a long file name keeps both its
    // start and its ending; only the name label is given `expand`, so it takes the row's spare
    // width.
    GtkWidget* slim_label(const std::string& text, bool expand)
    {
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
        gtk_widget_set_hexpand(label, expand);
        return label;
    }

} // namespace

// One per download id, held through a unique_ptr in m_lines, so its address stays fixed while
// buttons (as "kv-line" data) and the linger timeout hold raw pointers to it.
struct DownloadStrip::Line {
    DownloadStrip* strip = nullptr;
    uint64_t id = 0;
    GtkWidget* row = nullptr; // owned by the strip's box
    GtkWidget* name = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* buttons = nullptr;
    // on_cancel is set by add and cleared by ended; on_open and on_show are set only by succeeded.
    std::function<void()> on_cancel, on_open, on_show;
    SourceGuard linger;
};

struct DownloadStripCallbacks {
    static void call(GtkButton* button, const char* which) noexcept
    {
        // The button carries its Line as object data, so one static handler serves every line; a
        // button without it does nothing.
        auto* line = static_cast<DownloadStrip::Line*>(g_object_get_data(G_OBJECT(button), "kv-line"));
        if (!line)
            return;
        // Any name other than "cancel" or "open" selects on_show.
        std::function<void()>& action = std::string_view(which) == "cancel" ? line->on_cancel
            : std::string_view(which) == "open"                             ? line->on_open
                                                                            : line->on_show;
        try {
            if (action)
                action();
        } catch (...) {
            // Nothing of it may reach GTK.
        }
    }
    // The user data is unused: the line comes from the clicked button itself.
    static void cancel(GtkButton* button, gpointer) noexcept { call(button, "cancel"); }
    static void open(GtkButton* button, gpointer) noexcept { call(button, "open"); }
    static void show(GtkButton* button, gpointer) noexcept { call(button, "show"); }

    // Runs once, line_linger_seconds after ended armed it.
    static gboolean linger_over(gpointer data) noexcept
    {
        auto* line = static_cast<DownloadStrip::Line*>(data);
        // The source ends itself by returning G_SOURCE_REMOVE, so the guard gives it up before
        // remove() erases the Line that owns the guard; after remove() the Line must not be
        // touched.
        line->linger.release();
        line->strip->remove(line->id);
        return G_SOURCE_REMOVE;
    }
};

DownloadStrip::DownloadStrip()
    : m_box(GRef<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))
{
    // With no-show-all, a show_all on the window leaves the strip hidden; add shows it and remove
    // hides it again.
    gtk_widget_set_no_show_all(m_box.get(), TRUE);
}

DownloadStrip::~DownloadStrip() = default;

void DownloadStrip::add(uint64_t id, const std::string& name, std::function<void()> on_cancel)
{
    auto line = std::make_unique<Line>();
    line->strip = this;
    line->id = id;
    line->on_cancel = std::move(on_cancel);
    // The row and its children belong to the box once packed; remove destroys the row.
    line->row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    g_object_set(line->row, "margin-start", 12, "margin-end", 6, "margin-top", 2, "margin-bottom", 2, nullptr);
    line->name = slim_label(name, true);
    gtk_box_pack_start(GTK_BOX(line->row), line->name, TRUE, TRUE, 0);
    line->status = slim_label("", false);
    gtk_box_pack_start(GTK_BOX(line->row), line->status, FALSE, FALSE, 0);
    line->bar = gtk_progress_bar_new();
    gtk_widget_set_size_request(line->bar, 160, -1);
    gtk_widget_set_valign(line->bar, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(line->row), line->bar, FALSE, FALSE, 0);
    line->buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* cancel = gtk_button_new_with_label("Abbrechen");
    g_object_set_data(G_OBJECT(cancel), "kv-line", line.get());
    g_signal_connect(cancel, "clicked", G_CALLBACK(DownloadStripCallbacks::cancel), nullptr);
    // pack_end places buttons from the right edge inward, so the first one packed ends up
    // rightmost.
    gtk_box_pack_end(GTK_BOX(line->buttons), cancel, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(line->row), line->buttons, FALSE, FALSE, 0);

    // The separator is packed only with the first line, at the top of the box above every row.
    if (m_lines.empty()) {
        GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
        gtk_box_pack_start(GTK_BOX(m_box.get()), separator, FALSE, FALSE, 0);
        gtk_widget_show(separator);
    }
    gtk_box_pack_start(GTK_BOX(m_box.get()), line->row, FALSE, FALSE, 0);
    gtk_widget_show_all(line->row);
    gtk_widget_show(m_box.get());
    m_lines[id] = std::move(line);
}

// An unknown or already removed id is ignored; with nullopt each call moves the bar's pulse one
// step.
void DownloadStrip::progress(uint64_t id, const std::string& text, std::optional<double> fraction)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return;
    gtk_label_set_text(GTK_LABEL(it->second->status), text.c_str());
    if (fraction)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(it->second->bar), *fraction);
    else
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(it->second->bar));
}

void DownloadStrip::succeeded(uint64_t id, const std::string& name, const std::string& text,
    std::function<void()> on_open, std::function<void()> on_show)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return;
    Line& line = *it->second;
    line.on_open = std::move(on_open);
    line.on_show = std::move(on_show);
    gtk_label_set_text(GTK_LABEL(line.name), name.c_str());
    gtk_label_set_text(GTK_LABEL(line.status), text.c_str());
    // This destroys the Cancel button; its callback is cleared afterwards by ended.
    gtk_container_foreach(
        GTK_CONTAINER(line.buttons), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
    GtkWidget* show = gtk_button_new_with_label("Im Ordner zeigen");
    g_object_set_data(G_OBJECT(show), "kv-line", &line);
    g_signal_connect(show, "clicked", G_CALLBACK(DownloadStripCallbacks::show), nullptr);
    // Packed first with pack_end, "Im Ordner zeigen" sits rightmost and "Öffnen", when present, to
    // its left.
    gtk_box_pack_end(GTK_BOX(line.buttons), show, FALSE, FALSE, 0);
    if (line.on_open) {
        GtkWidget* open = gtk_button_new_with_label("Öffnen");
        g_object_set_data(G_OBJECT(open), "kv-line", &line);
        g_signal_connect(open, "clicked", G_CALLBACK(DownloadStripCallbacks::open), nullptr);
        gtk_box_pack_end(GTK_BOX(line.buttons), open, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(line.buttons);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(line.bar), 1.0);
    ended(line);
}

// The name stays; the status takes the error text, every button goes and the bar is hidden.
void DownloadStrip::failed(uint64_t id, const std::string& text)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return;
    Line& line = *it->second;
    gtk_label_set_text(GTK_LABEL(line.status), text.c_str());
    gtk_container_foreach(
        GTK_CONTAINER(line.buttons), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
    gtk_widget_hide(line.bar);
    ended(line);
}

void DownloadStrip::ended(Line& line)
{
    line.on_cancel = nullptr;
    // Assigning a new guard replaces any earlier timeout, so a line that ends twice lingers from
    // the last end.
    line.linger = SourceGuard(g_timeout_add_seconds(line_linger_seconds, DownloadStripCallbacks::linger_over, &line));
}

// An unknown id is ignored; the row is destroyed before the Line that points at it is erased.
void DownloadStrip::remove(uint64_t id)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return;
    gtk_widget_destroy(it->second->row);
    m_lines.erase(it);
    // Once the last line is gone, only the separator is left in the box, so destroying every child
    // removes it.
    if (m_lines.empty()) {
        // The separator goes with the last line.
        gtk_container_foreach(
            GTK_CONTAINER(m_box.get()), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
        gtk_widget_hide(m_box.get());
    }
}

} // namespace kv::platform
