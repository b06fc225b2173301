// The slim strip at the bottom of a window that shows its downloads: one
// line each with the file name, the progress and a cancel button; when a
// download ends, its result with "Im Ordner zeigen" (and "Öffnen" for a
// document).
#pragma once

#include "platform/glib/gref.hpp"

#include <cstdint>
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kv::platform {

class DownloadStrip {
public:
    DownloadStrip();
    ~DownloadStrip();
    DownloadStrip(const DownloadStrip&) = delete;
    DownloadStrip& operator=(const DownloadStrip&) = delete;

    // The strip's widget, hidden while it has no line.
    GtkWidget* widget() const { return m_box.get(); }

    // Main-loop thread, all of them.
    void add(uint64_t id, const std::string& name, std::function<void()> on_cancel);
    // fraction: 0 to 1, or nullopt while the size is unknown.
    void progress(uint64_t id, const std::string& text, std::optional<double> fraction);
    // The file's final name (it may have got a number) and a short result
    // text; without `on_open` the line offers only "Im Ordner zeigen".
    void succeeded(uint64_t id, const std::string& name, const std::string& text, std::function<void()> on_open,
        std::function<void()> on_show);
    void failed(uint64_t id, const std::string& text);

private:
    struct Line;
    void ended(Line& line);
    void remove(uint64_t id);

    GRef<GtkWidget> m_box;
    std::map<uint64_t, std::unique_ptr<Line>> m_lines;
    friend struct DownloadStripCallbacks;
};

} // namespace kv::platform
