// Downloads started by portal pages: saved without a dialog in the user's
// download folder under a safe name, shown in the window's download strip,
// and announced by a notification when the window is not in front.
#pragma once

#include "downloads/download_rules.hpp"
#include "platform/window/download_strip.hpp"
#include "platform/glib/gref.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace kv::platform {

class DbusNotifier;
class GtkWindowShell;
class WebContext;

// The XDG user directory DOWNLOAD, else ~/Downloads.
std::filesystem::path download_directory();

class DownloadManager {
public:
    DownloadManager(WebContext& context, GtkWindowShell& shell, DbusNotifier& notifier);
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

private:
    struct Active;
    void start(WebKitDownload* download);
    void finish(Active& active);
    DownloadStrip* strip_of(const std::string& window_label);
    // Downloads under way, refused ones not counted.
    size_t running() const;

    GtkWindowShell& m_shell;
    DbusNotifier& m_notifier;
    SignalGuard m_started;
    uint64_t m_next_id = 1;
    std::map<uint64_t, std::unique_ptr<Active>> m_active;
    friend struct DownloadCallbacks;
};

} // namespace kv::platform
