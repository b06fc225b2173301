// Installing a Debian or RPM package with the system's package tool, asking
// for privileges through pkexec, else a password dialog with "sudo -S", else
// sudo: the first of them that is installed.
#include "installer/install.hpp"
#include "installer/install_dirs.hpp"
#include "installer/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::installer {
namespace {

constexpr unsigned char deb_magic[21] = { '!', '<', 'a', 'r', 'c', 'h', '>', '\n', 'd', 'e', 'b', 'i', 'a', 'n', '-',
    'b', 'i', 'n', 'a', 'r', 'y' };
constexpr unsigned char rpm_magic[4] = { 0xED, 0xAB, 0xEE, 0xDB };
constexpr const char* password_prompt = "Enter your password to install the update:";

bool has_package_bytes(PackageKind kind, int fd)
{
    struct stat info {};
    unsigned char head[21] = {};
    if (fstat(fd, &info) != 0 || pread(fd, head, sizeof head, 0) < 0)
        return false;
    if (kind == PackageKind::Deb)
        return info.st_size >= 21 && std::memcmp(head, deb_magic, sizeof deb_magic) == 0;
    return info.st_size >= 97 && std::memcmp(head, rpm_magic, sizeof rpm_magic) == 0;
}

// A sealed in-memory copy of the package, checked again: nobody can change
// its bytes any more, and root reads it through this process's descriptor
// (/proc/PID/fd/N) rather than through a path in a folder the user owns, so
// root installs the very file that was verified.
Result<int> sealed_copy(int fd, const std::function<Result<void>(int)>& verify)
{
    int copy = memfd_create("korvane-ops-update", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0)
        return fail(std::string("failed to copy the update: ") + std::strerror(errno));
    auto done = [&]() -> Result<void> {
        KV_TRY(copy_contents(fd, copy, "the update copy"));
        if (fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            return fail(std::string("failed to seal the update copy: ") + std::strerror(errno));
        if (verify)
            KV_TRY(verify(copy));
        return {};
    }();
    if (!done) {
        close(copy);
        return tl::unexpected(done.error());
    }
    return copy;
}

// A password from zenity, else from kdialog. Cancelled when the dialog there
// is ends without one; nothing when neither is installed.
enum class PasswordAnswer { Given, Cancelled, NoDialog };
PasswordAnswer ask_password(const std::vector<std::string>& tool_dirs, SecretText& password)
{
    if (auto zenity = find_program("zenity", tool_dirs)) {
        auto status = run_capturing(
            { *zenity, "--password", "--title=Authentication Required", std::string("--text=") + password_prompt },
            password);
        return status && *status == 0 ? PasswordAnswer::Given : PasswordAnswer::Cancelled;
    }
    if (auto kdialog = find_program("kdialog", tool_dirs)) {
        auto status = run_capturing({ *kdialog, "--password", password_prompt }, password);
        return status && *status == 0 ? PasswordAnswer::Given : PasswordAnswer::Cancelled;
    }
    return PasswordAnswer::NoDialog;
}

std::vector<std::string> with_program(std::string program, std::vector<std::string> prefix,
    const std::vector<std::string>& command)
{
    prefix.insert(prefix.begin(), std::move(program));
    prefix.insert(prefix.end(), command.begin(), command.end());
    return prefix;
}

Result<void> status_result(const Result<int>& status)
{
    if (!status)
        return tl::unexpected(status.error());
    if (*status != 0)
        return fail(std::string(package_failed_text));
    return {};
}

// The first way to gain root that is installed is the one used: a prompt the
// user cancels ends the install; only a missing helper leads to the next way.
Result<void> run_package_tool(const std::vector<std::string>& tool_dirs, std::vector<std::string> tool_command)
{
    auto tool = find_program(tool_command.front(), tool_dirs);
    if (!tool)
        return fail("failed to start " + tool_command.front() + ": not installed");
    tool_command.front() = *tool;

    // 1. pkexec: 126 means the user dismissed its dialog.
    if (auto pkexec = find_program("pkexec", tool_dirs)) {
        auto status = run_and_wait(with_program(*pkexec, {}, tool_command));
        if (status && *status == 126)
            return fail(std::string(install_cancelled_text));
        return status_result(status);
    }

    auto sudo = find_program("sudo", tool_dirs);
    // 2. sudo -S with a password from a dialog.
    {
        SecretText password;
        switch (ask_password(tool_dirs, password)) {
        case PasswordAnswer::Cancelled:
            return fail(std::string(install_cancelled_text));
        case PasswordAnswer::Given: {
            if (!sudo)
                return fail("failed to start sudo: not installed");
            // Sized up front, so no reallocation leaves a copy behind; wiped after use.
            std::string line;
            line.reserve(password.view().size() + 1);
            line.append(password.view());
            line.push_back('\n');
            auto status = run_with_input(with_program(*sudo, { "-S" }, tool_command), line);
            sodium_memzero(line.data(), line.size());
            return status_result(status);
        }
        case PasswordAnswer::NoDialog:
            break;
        }
    }

    // 3. Plain sudo, which may ask on a terminal.
    if (!sudo)
        return fail("failed to start sudo: not installed");
    return status_result(run_and_wait(with_program(*sudo, {}, tool_command)));
}

} // namespace

Result<void> install_package(
    PackageKind kind, int fd, const std::vector<std::string>& tool_dirs, const std::function<Result<void>(int)>& verify)
{
    if (!has_package_bytes(kind, fd))
        return fail(std::string(invalid_format_text));
    KV_ASSIGN_OR_RETURN(int copy, sealed_copy(fd, verify));
    std::string package = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(copy);
    auto installed = kind == PackageKind::Deb ? run_package_tool(tool_dirs, { "dpkg", "-i", package })
                                              : run_package_tool(tool_dirs, { "rpm", "-U", package });
    close(copy);
    return installed;
}

} // namespace kv::installer
