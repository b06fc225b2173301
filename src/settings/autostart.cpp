// Start with the computer: writing, removing and finding the autostart entry.
#include "settings/autostart.hpp"

#include "base/atomic_file.hpp"
#include "app/config.hpp"
#include "base/desktop_entry.hpp"
#include "base/user_dirs.hpp"
#include "settings/settings_in_force.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

// Accepts standard UTF-8 only. The lead byte gives the sequence length and payload bits, and each
// following byte must be 10xxxxxx.
bool is_valid_utf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        size_t length;
        uint32_t code;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            code = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // This rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80
        // decodes to 0, which is below the two-byte minimum 0x80, and ED A0 80 decodes to 0xD800,
        // a surrogate.
        static constexpr uint32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The AppImage when the program runs from one, else the executable.
std::string program_path(App& app)
{
    auto const& appimage = app.process().appimage;
    // The path goes into a desktop entry, whose text is UTF-8, so an empty or undecodable AppImage
    // path falls back to the executable.
    if (appimage && !appimage->empty() && is_valid_utf8(*appimage))
        return *appimage;
    return app.process().executable;
}

const std::vector<std::string>& start_args(App& app)
{
    // These are the installed service's arguments, or the default list when no AutostartService is
    // installed.
    auto* service = app.service<AutostartService>();
    return service ? service->start_args() : autostart_start_args;
}

// The portal sees the system's own text, not the writer's wording around it
// ("failed to ... <entry or its directory>: <system text>").
Error system_text(const Error& error, const std::filesystem::path& entry)
{
    // The entry is tried before its directory, and rfind takes the last marker. For example,
    // "failed to write /h/.config/autostart/x.desktop: Permission denied" becomes "Permission
    // denied". With no marker found, the error is returned as it was.
    for (auto const& path : { entry, entry.parent_path() }) {
        std::string marker = path.string() + ": ";
        if (auto at = error.message.rfind(marker); at != std::string::npos)
            return Error { error.message.substr(at + marker.size()) };
    }
    return error;
}

} // namespace

Result<std::filesystem::path> autostart_entry_path()
{
    auto home = home_directory();
    if (!home)
        return fail("Failed to find home directory");
    // This fails only when no home directory can be found.
    return *home / ".config" / "autostart" / (builtin_config().product_name + ".desktop");
}

std::string autostart_entry_content(const std::string& program, const std::vector<std::string>& args)
{
    // The product name is escaped for a plain value. The program and each argument are quoted for
    // the Exec key and joined by single spaces.
    std::string name = desktop_entry_escape(builtin_config().product_name);
    std::string exec = desktop_exec_quote(program);
    for (auto const& arg : args)
        exec += " " + desktop_exec_quote(arg);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + name + "\n"
           "Comment=" + name + " startup script\n"
           "Exec=" + exec + "\n"
           "StartupNotify=false\n"
           "Terminal=false";
}

// This reports the entry alone and ignores any policy; autostart_on combines the two.
Result<bool> autostart_is_enabled(App&) { return autostart_entry_exists(); }

bool autostart_on(App& app) { return autostart_in_force(policy_of(app), autostart_entry_exists()).value; }

Result<ServiceStart> AutostartService::start(App& app)
{
    // Without a policy value the entry is left exactly as the user set it.
    if (!m_fixed_by_policy)
        return ServiceStart::Continue;
    // A policy of true writes the entry and false removes it, on every start.
    auto applied = *m_fixed_by_policy ? autostart_enable(app) : autostart_disable(app);
    if (!applied) {
        // A failure only prints a message; the start still continues.
        std::fprintf(stderr, "Korvane Ops: die Richtlinie verlangt, den Autostart-Eintrag zu %s, das schlug fehl: %s\n",
            *m_fixed_by_policy ? "schreiben" : "entfernen", applied.error().message.c_str());
    }
    return ServiceStart::Continue;
}

Result<bool> autostart_entry_exists()
{
    // The path failing (no home directory) is passed on as the error.
    KV_ASSIGN_OR_RETURN(auto entry, autostart_entry_path());
    struct stat info {};
    // Anything stat can see under the name counts as enabled, whatever kind of file it is.
    if (::stat(entry.c_str(), &info) == 0)
        return true;
    // Absent is an answer; anything else (a loop, no access) leaves it unknown.
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return fail(std::strerror(errno));
}

Result<void> autostart_enable(App& app)
{
    KV_ASSIGN_OR_RETURN(auto entry, autostart_entry_path());
    auto directory = entry.parent_path();
    struct stat info {};
    // The directory is created only when stat cannot see it. Nested parents are made too, and a
    // file_exists error is let through to the write.
    if (::stat(directory.c_str(), &info) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        if (ec && ec != std::errc::file_exists)
            return fail(ec.message());
    }
    // The entry is written atomically with the current program path and start arguments.
    auto written = write_file_atomically(entry, autostart_entry_content(program_path(app), start_args(app)));
    if (!written)
        return tl::unexpected(system_text(written.error(), entry));
    return {};
}

Result<void> autostart_disable(App&)
{
    KV_ASSIGN_OR_RETURN(auto entry, autostart_entry_path());
    struct stat info {};
    // When stat cannot see the entry, it is treated as already removed.
    if (::stat(entry.c_str(), &info) != 0)
        return {};
    // ENOENT covers the entry vanishing between the stat and the unlink.
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
        return fail(std::strerror(errno));
    return {};
}

} // namespace kv
