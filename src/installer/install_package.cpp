// Installing a Debian or RPM package with the system's package tool, asking
// for privileges through pkexec, a password dialog with "sudo -S", or sudo.
#include "installer/install.hpp"
#include "installer/install_dirs.hpp"
#include "installer/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::updater {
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

Result<std::string> write_package(PackageKind kind, const PrivateDir& dir, int fd)
{
    std::string path = dir / (kind == PackageKind::Deb ? "package.deb" : "package.rpm");
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return fail(file_error("failed to create", path, errno));
    auto copied = copy_contents(fd, out, path);
    if (close(out) != 0 && copied)
        copied = fail(file_error("failed to write", path, errno));
    if (!copied)
        return tl::unexpected(copied.error());
    return path;
}

// A password from zenity, else from kdialog; nothing when neither gives one.
bool ask_password(SecretText& password)
{
    auto zenity = run_capturing(
        { "zenity", "--password", "--title=Authentication Required", std::string("--text=") + password_prompt },
        password);
    if (zenity && *zenity == 0)
        return true;
    auto kdialog = run_capturing({ "kdialog", "--password", password_prompt }, password);
    if (kdialog && *kdialog == 0)
        return true;
    password.clear();
    return false;
}

Result<void> run_package_tool(const std::vector<std::string>& tool_command)
{
    // 1. pkexec; any failure goes on to the password.
    std::vector<std::string> pkexec { "pkexec" };
    pkexec.insert(pkexec.end(), tool_command.begin(), tool_command.end());
    if (auto status = run_and_wait(pkexec); status && *status == 0)
        return {};

    // 2. sudo -S with a password from a dialog.
    {
        SecretText password;
        if (ask_password(password)) {
            std::vector<std::string> sudo_stdin { "sudo", "-S" };
            sudo_stdin.insert(sudo_stdin.end(), tool_command.begin(), tool_command.end());
            std::string line(password.view());
            line += '\n';
            auto status = run_with_input(sudo_stdin, line);
            sodium_memzero(line.data(), line.size());
            if (!status)
                return tl::unexpected(status.error());
            if (*status == 0)
                return {};
        }
    }

    // 3. Plain sudo, which may ask on a terminal.
    std::vector<std::string> sudo { "sudo" };
    sudo.insert(sudo.end(), tool_command.begin(), tool_command.end());
    KV_ASSIGN_OR_RETURN(int status, run_and_wait(sudo));
    if (status != 0)
        return fail(std::string(package_failed_text));
    return {};
}

std::optional<PrivateDir> first_private_dir(const std::vector<std::string>& candidate_dirs)
{
    for (const auto& candidate : candidate_dirs) {
        if (auto dir = PrivateDir::create_in(candidate))
            return dir;
    }
    return std::nullopt;
}

} // namespace

Result<void> install_package(PackageKind kind, const std::vector<std::string>& candidate_dirs, int fd)
{
    if (!has_package_bytes(kind, fd))
        return fail(std::string(invalid_format_text));
    auto dir = first_private_dir(candidate_dirs);
    if (!dir)
        return fail(std::string(no_temp_dir_text));
    KV_ASSIGN_OR_RETURN(std::string package, write_package(kind, *dir, fd));
    if (kind == PackageKind::Deb)
        return run_package_tool({ "dpkg", "-i", package });
    return run_package_tool({ "rpm", "-U", package });
}

} // namespace kv::updater
