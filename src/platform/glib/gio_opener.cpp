// Opens addresses with the desktop's default handler for their scheme. The
// address goes to GIO as one value; no command line is built from it.
#include "platform/glib/gio_opener.hpp"

#include <gio/gio.h>

namespace kv::platform {

Result<void> GioOpener::open(const std::string& url)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no handler";
        if (error)
            g_error_free(error);
        return fail(message);
    }
    return {};
}

} // namespace kv::platform
