// Installation on real temporary directories: AppImage replacement (plain and
// from tar.gz), the same-device rule, a read-only directory, and the package
// path with fake pkexec, zenity, kdialog and sudo first on PATH.
#include "minisign_tool.hpp"
#include "installer/install.hpp"
#include "private_mounts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace kv::installer {
namespace {

// Both payloads start with the ELF magic and differ in filler and length, so a content check shows
// which one is in place.
const std::string old_program = std::string("\x7f" "ELF") + std::string(80, 'o');
const std::string new_program = std::string("\x7f" "ELF") + std::string(70, 'n');

// Sorted names in a directory without "." and ".."; a directory that cannot be opened yields an
// empty list.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Permission bits including setuid, setgid and sticky; if stat fails, the zeroed struct gives 0.
mode_t mode_of(const std::string& path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Owns one read-only descriptor and closes it when destroyed; a failed open leaves -1, which is
// passed on as is.
class FileHandle {
public:
    explicit FileHandle(const std::string& path)
        : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~FileHandle()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Runs `body` without root's power to ignore file permissions (in a child
// process as "nobody" when the tests run as root); returns its error text, or
// "" on success.
std::string run_unprivileged(const std::string& tree, const std::function<Result<void>()>& body)
{
    // Without root the permission checks already apply, so the body runs in this process.
    if (geteuid() != 0) {
        auto result = body();
        return result ? "" : result.error().message;
    }
    // As root, the tree is given to uid and gid 65534 first, so the child can still work in it
    // after dropping its rights.
    test::run_tool({ "chown", "-R", "65534:65534", tree });
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Supplementary groups and gid are dropped before uid, because once the uid is gone
        // changing the gid would be refused. If any drop fails, the child exits with 3 and the
        // parent reports a failed child.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        auto result = body();
        std::string text = result ? "" : result.error().message;
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    // The parent closes its write end so read returns end-of-file once the child is done.
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An abnormal end or nonzero exit gives a fixed text, kept apart from the body's own messages.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the unprivileged child failed";
    return text;
}

// Under a temporary root: the app directory with the AppImage at mode 0751, the tmp and cache
// directories as staging candidates, and a payload directory.
class AppImageInstallTest : public ::testing::Test {
public:
    void SetUp() override
    {
        mkdir((root / "app").c_str(), 0755);
        mkdir((root / "tmp").c_str(), 0700);
        mkdir((root / "cache").c_str(), 0700);
        mkdir((root / "payload").c_str(), 0700);
        test::write_file(appimage(), old_program);
        chmod(appimage().c_str(), 0751);
    }

    std::string appimage() const { return root / "app/Korvane.AppImage"; }
    // Candidates are tried in this order. All three share one file system here, and
    // expect_no_leftovers checks that none of them keeps a staging file.
    std::vector<std::string> candidates() const { return { root / "tmp", root / "cache", root / "app" }; }

    std::string payload_file(const std::string& bytes)
    {
        std::string path = root / "payload/update";
        test::write_file(path, bytes);
        return path;
    }

    // A tar.gz of files given as (name, content, mode); a name ending in "/" is a directory.
    std::string archive(const std::vector<std::tuple<std::string, std::string, mode_t>>& files)
    {
        // Recreated on every call, so files from an earlier archive do not get into this one.
        std::string source = root / "archive-src";
        test::run_tool({ "rm", "-rf", source });
        mkdir(source.c_str(), 0755);
        std::vector<std::string> args { "tar", "-czf", root / "payload/update.tar.gz", "-C", source };
        for (const auto& [name, content, mode] : files) {
            std::string path = source + "/" + name;
            // Parent directories are created for nested names such as "pkg/...".
            test::run_tool({ "mkdir", "-p", path.substr(0, path.rfind('/')) });
            if (name.ends_with('/')) {
                mkdir(path.c_str(), mode);
            } else {
                test::write_file(path, content);
                chmod(path.c_str(), mode);
            }
            // Each name is listed explicitly, so the archive holds its entries in the given order.
            args.push_back(name);
        }
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function
        // returning a value.
        EXPECT_EQ(test::run_tool(args), 0);
        return root / "payload/update.tar.gz";
    }

    // After any install, successful or not, tmp and cache are empty and the app directory holds
    // only the AppImage.
    void expect_no_leftovers(const std::string& name)
    {
        EXPECT_EQ(entries(root / "tmp"), std::vector<std::string> {}) << name;
        EXPECT_EQ(entries(root / "cache"), std::vector<std::string> {}) << name;
        EXPECT_EQ(entries(root / "app"), std::vector<std::string> { "Korvane.AppImage" }) << name;
    }

    test::TempDir root;
};

// Each case first restores the old program at 0751, because a successful case replaces it. An
// installed file always ends at 0751, whether the archive entry was 06777 or 0600. From an
// archive, the first regular file named *.AppImage wins: "dir.AppImage/" is skipped and
// "pkg/Korvane-1.2.AppImage" is used before "later.AppImage", while a file named just "AppImage"
// does not count. Every refused payload leaves the old content and mode.
TEST_F(AppImageInstallTest, Payloads)
{
    struct Case {
        std::string name;
        std::function<std::string(AppImageInstallTest&)> payload;
        std::string expected_error; // "": installs; "~text": the error contains text
        std::string expected_content;
        mode_t expected_mode;
    };
    const Case cases[] = {
        { "ELF file", [](auto& t) { return t.payload_file(new_program); }, "", new_program, 0751 },
        { "tar.gz with an AppImage",
            [](auto& t) {
                return t.archive({ { "notes.txt", "read me", 0644 }, { "dir.AppImage/", "", 0755 },
                    { "pkg/Korvane-1.2.AppImage", new_program, 0755 }, { "later.AppImage", "second", 0755 } });
            },
            "", new_program, 0751 },
        { "tar.gz entry with a wider mode gets the old file's",
            [](auto& t) { return t.archive({ { "Korvane.AppImage", new_program, 06777 } }); }, "", new_program, 0751 },
        { "tar.gz entry that is not executable gets the old file's",
            [](auto& t) { return t.archive({ { "Korvane.AppImage", new_program, 0600 } }); }, "", new_program, 0751 },
        { "tar.gz without an AppImage",
            [](auto& t) { return t.archive({ { "notes.txt", "read me", 0644 }, { "AppImage", "no extension", 0755 } }); },
            std::string(not_in_archive_text), old_program, 0751 },
        { "neither gzip nor ELF", [](auto& t) { return t.payload_file("#!/bin/sh\necho hello\n"); },
            std::string(invalid_format_text), old_program, 0751 },
        { "ELF shorter than a header", [](auto& t) { return t.payload_file(new_program.substr(0, 52)); },
            std::string(invalid_format_text), old_program, 0751 },
        { "empty file", [](auto& t) { return t.payload_file(""); }, std::string(invalid_format_text), old_program,
            0751 },
        { "gzip magic only", [](auto& t) { return t.payload_file("\x1f\x8b\x08"); }, "~update archive", old_program,
            0751 },
    };
    for (const auto& c : cases) {
        test::write_file(appimage(), old_program);
        chmod(appimage().c_str(), 0751);
        // The installer gets only the read-only descriptor of the payload, never its path.
        FileHandle payload(c.payload(*this));
        auto result = install_appimage(appimage(), candidates(), payload.fd());
        if (c.expected_error.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        } else if (result) {
            ADD_FAILURE() << c.name << ": installed";
        } else if (c.expected_error.starts_with('~')) {
            EXPECT_NE(result.error().message.find(c.expected_error.substr(1)), std::string::npos)
                << c.name << ": " << result.error().message;
        } else {
            EXPECT_EQ(result.error().message, c.expected_error) << c.name;
        }
        EXPECT_EQ(test::read_file(appimage()), c.expected_content) << c.name;
        EXPECT_EQ(mode_of(appimage()), c.expected_mode) << c.name;
        expect_no_leftovers(c.name);
    }
}

// With the target gone, the error carries the system's text for ENOENT.
TEST_F(AppImageInstallTest, MissingAppImageFailsWithTheSystemText)
{
    unlink(appimage().c_str());
    FileHandle payload(payload_file(new_program));
    auto result = install_appimage(appimage(), candidates(), payload.fd());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("No such file or directory"), std::string::npos) << result.error().message;
}

// The app directory is made read-only inside the body, so as root the change happens in the
// unprivileged child after the chown. The install must fail with "Permission denied" and leave
// both content and mode. The directory is made writable again before the checks.
TEST_F(AppImageInstallTest, ReadOnlyDirectoryChangesNothing)
{
    FileHandle payload(payload_file(new_program));
    std::string error = run_unprivileged(root.path(), [&]() -> Result<void> {
        chmod((root / "app").c_str(), 0555);
        return install_appimage(appimage(), candidates(), payload.fd());
    });
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    chmod((root / "app").c_str(), 0755);
    EXPECT_EQ(test::read_file(appimage()), old_program);
    EXPECT_EQ(mode_of(appimage()), 0751u);
    expect_no_leftovers("read-only directory");
}

TEST_F(AppImageInstallTest, CandidateOnAnotherFileSystemIsSkipped)
{
    FileHandle payload(payload_file(new_program));
    const std::string other = root / "other";
    mkdir(other.c_str(), 0700);
    // `other` is a file system of its own for a child process, which installs.
    auto failures = test::on_private_tmpfs(other, "size=4m,mode=0700", [&] {
        std::string found;
        auto only_other = install_appimage(appimage(), { other }, payload.fd());
        // With only a candidate on another file system, the install must fail with exactly
        // no_same_mount_text.
        if (only_other || only_other.error().message != no_same_mount_text)
            found += "a candidate on another file system was not refused\n";
        if (test::read_file(appimage()) != old_program)
            found += "the refused install changed the AppImage\n";
        // The system temporary directory on the other file system: the next candidates are used.
        auto result = install_appimage(appimage(), { other, root / "missing", root / "app" }, payload.fd());
        if (!result)
            found += "the next candidate was not used: " + result.error().message + "\n";
        if (!entries(other).empty())
            found += "left behind on the other file system\n";
        return found;
    });
    if (!failures)
        GTEST_SKIP() << "no file system of its own can be mounted here, not even in a user namespace";
    EXPECT_EQ(*failures, "");
    // The parent sees the new program, because the app directory is not on the child's tmpfs.
    EXPECT_EQ(test::read_file(appimage()), new_program);
    expect_no_leftovers("other file system");
}

// Fake privilege and dialog tools that log their arguments and standard input.
class PackageInstallTest : public ::testing::Test {
protected:
    // The bin directory holds the fakes; dpkg and rpm exit 0 and are only ever named as arguments.
    void SetUp() override
    {
        mkdir((root / "bin").c_str(), 0755);
        // The package tools themselves are never run by the fakes.
        for (const char* tool : { "dpkg", "rpm" })
            fake(tool, 0);
    }

    // `status` is the tool's exit status; `output` what it prints.
    void fake(const std::string& tool, int status, const std::string& output = "")
    {
        // Each fake logs its name and arguments. If its last argument is an existing file, it logs
        // that file's first 7 bytes with every byte outside a-z shown as '.', so "!<arch>" is
        // logged as "..arch.". With "-S" first it logs its standard input. It then ends the log
        // line, prints `output` if given and exits with `status`.
        std::string script = "#!/bin/sh\n"
                             "printf '%s' \"" + tool + "\" >> " + log() + "\n"
                             "for a in \"$@\"; do printf ' %s' \"$a\" >> " + log() + "; done\n"
                             "last=''; for a in \"$@\"; do last=\"$a\"; done\n"
                             "if [ -f \"$last\" ]; then printf ' [%s]' \"$(/usr/bin/head -c 7 \"$last\" | /usr/bin/tr -c 'a-z' .)\" >> " + log() + "; fi\n"
                             "if [ \"$1\" = -S ]; then printf ' stdin=' >> " + log() + "; /bin/cat >> " + log() + "; fi\n"
                             "echo >> " + log() + "\n";
        if (!output.empty())
            script += "echo '" + output + "'\n";
        script += "exit " + std::to_string(status) + "\n";
        test::write_file(root / ("bin/" + tool), script);
        chmod((root / ("bin/" + tool)).c_str(), 0755);
    }

    std::string log() const { return root / "log"; }
    // A directory that does not exist comes first, so the tool lookup must step past it to bin.
    std::vector<std::string> tool_dirs() const { return { root / "missing", root / "bin" }; }

    // The log with the tools' directory and the sealed copy's path put plainly.
    std::string read_log() const
    {
        std::string logged = test::read_file(log());
        for (size_t at; (at = logged.find(root / "bin/")) != std::string::npos;)
            logged.erase(at, (root / "bin/").size());
        std::string copy = "/proc/" + std::to_string(getpid()) + "/fd/";
        for (size_t at; (at = logged.find(copy)) != std::string::npos;) {
            // The descriptor number ends at the first non-digit, such as the following space.
            size_t end = logged.find_first_not_of("0123456789", at + copy.size());
            logged.replace(at, end - at, "PKG");
        }
        return logged;
    }

    test::TempDir root;
};

// Expected order: pkexec when present, where 126 means cancelled and 127 means failed, with no
// fallback to the other tools. Without pkexec, zenity, or kdialog only when zenity is missing,
// asks for a password that is fed to "sudo -S". Cancelling the dialog stops there, a failing sudo
// means failed, and plain sudo is used without any dialog. With no tool at all the start error is
// returned. A wrong package format is refused before any tool runs, so the log stays empty.
TEST_F(PackageInstallTest, PrivilegeChain)
{
    const std::string deb = std::string("!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n");
    const std::string rpm = std::string("\xED\xAB\xEE\xDB") + std::string(93, 'r');
    const std::string cancelled(install_cancelled_text);
    const std::string failed(package_failed_text);
    const std::string zenity_call
        = "zenity --password --title=Authentication Required --text=Enter your password to install the update:\n";
    struct Tool {
        const char* name;
        int status;
        const char* output;
    };
    struct Case {
        const char* name;
        PackageKind kind;
        std::string bytes;
        std::vector<Tool> tools; // those not named are not installed
        std::string expected_error; // "" success, "~" prefix: contains
        std::string expected_log; // PKG stands for the sealed copy; [...] its first bytes
    };
    const Case cases[] = {
        { "pkexec installs the deb", PackageKind::Deb, deb, { { "pkexec", 0, "" }, { "sudo", 0, "" } }, "",
            "pkexec dpkg -i PKG [..arch.]\n" },
        { "pkexec installs the rpm", PackageKind::Rpm, rpm, { { "pkexec", 0, "" } }, "",
            "pkexec rpm -U PKG [....rrr]\n" },
        { "pkexec dialog dismissed", PackageKind::Deb, deb,
            { { "pkexec", 126, "" }, { "zenity", 0, "pw" }, { "sudo", 0, "" } }, cancelled,
            "pkexec dpkg -i PKG [..arch.]\n" },
        { "pkexec refuses", PackageKind::Deb, deb, { { "pkexec", 127, "" }, { "sudo", 0, "" } }, failed,
            "pkexec dpkg -i PKG [..arch.]\n" },
        { "zenity password for sudo -S", PackageKind::Deb, deb, { { "zenity", 0, "s3cret pw" }, { "sudo", 0, "" } },
            "", zenity_call + "sudo -S dpkg -i PKG [..arch.] stdin=s3cret pw\n\n" },
        { "zenity cancelled", PackageKind::Deb, deb, { { "zenity", 1, "" }, { "kdialog", 0, "pw" }, { "sudo", 0, "" } },
            cancelled, zenity_call },
        { "kdialog when zenity is missing", PackageKind::Deb, deb, { { "kdialog", 0, "pw" }, { "sudo", 0, "" } }, "",
            "kdialog --password Enter your password to install the update:\n"
            "sudo -S dpkg -i PKG [..arch.] stdin=pw\n\n" },
        { "wrong password", PackageKind::Deb, deb, { { "zenity", 0, "wrong" }, { "sudo", 1, "" } }, failed,
            zenity_call + "sudo -S dpkg -i PKG [..arch.] stdin=wrong\n\n" },
        { "plain sudo without a dialog", PackageKind::Rpm, rpm, { { "sudo", 0, "" } }, "",
            "sudo rpm -U PKG [....rrr]\n" },
        { "no way to gain root", PackageKind::Deb, deb, {}, "failed to start sudo: not installed", "" },
        { "not a deb", PackageKind::Deb, rpm, { { "pkexec", 0, "" } }, std::string(invalid_format_text), "" },
        { "rpm too short", PackageKind::Rpm, rpm.substr(0, 96), { { "pkexec", 0, "" } },
            std::string(invalid_format_text), "" },
    };
    for (const auto& c : cases) {
        // Every case starts without privilege or dialog tools and without a log; only the tools
        // the case names are created.
        for (const char* tool : { "pkexec", "zenity", "kdialog", "sudo" })
            unlink((root / (std::string("bin/") + tool)).c_str());
        unlink(log().c_str());
        for (const auto& tool : c.tools)
            fake(tool.name, tool.status, tool.output);
        test::write_file(root / "update", c.bytes);
        FileHandle payload(root / "update");
        auto result = install_package(c.kind, payload.fd(), tool_dirs());
        if (c.expected_error.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        } else if (result) {
            ADD_FAILURE() << c.name << ": installed";
        } else if (c.expected_error.starts_with('~')) {
            EXPECT_NE(result.error().message.find(c.expected_error.substr(1)), std::string::npos)
                << c.name << ": " << result.error().message;
        } else {
            EXPECT_EQ(result.error().message, c.expected_error) << c.name;
        }
        EXPECT_EQ(read_log(), c.expected_log) << c.name;
    }
}

// A check callback given to install_package receives the descriptor of the sealed copy. It reads
// the copy through /proc/self/fd and must fail to write it. Its error is returned unchanged, and
// no tool runs.
TEST_F(PackageInstallTest, RootReadsASealedCopyCheckedAgainAndTheToolsAMinimalEnvironment)
{
    const std::string deb = std::string("!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n");
    test::write_file(root / "update", deb);
    FileHandle payload(root / "update");

    // The check sees the sealed copy, which cannot be written any more.
    std::string seen;
    auto refused = install_package(PackageKind::Deb, payload.fd(), tool_dirs(), [&](int fd) -> Result<void> {
        seen = test::read_file("/proc/self/fd/" + std::to_string(fd));
        EXPECT_LT(pwrite(fd, "x", 1, 0), 0) << "the copy is sealed";
        return fail("signature does not match");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "signature does not match");
    EXPECT_EQ(seen, deb);
    EXPECT_EQ(test::read_file(log()), "") << "no tool runs for a copy that fails the check";

    // A helper gets PATH of the system directories and none of the caller's other variables.
    test::write_file(root / "bin/pkexec", "#!/bin/sh\n/usr/bin/env > " + (root / "env") + "\n");
    chmod((root / "bin/pkexec").c_str(), 0755);
    // Set in this process to show that the caller's variables do not reach the helper; it is unset
    // right after the call.
    setenv("KVOPS_TEST_INHERITED", "leaked", 1);
    auto installed = install_package(PackageKind::Deb, payload.fd(), tool_dirs());
    unsetenv("KVOPS_TEST_INHERITED");
    ASSERT_TRUE(installed) << installed.error().message;
    std::string environment = test::read_file(root / "env");
    // PATH must be exactly the system directories, not the test's bin directory or the caller's
    // PATH.
    EXPECT_NE(environment.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("KVOPS_TEST_INHERITED"), std::string::npos) << environment;
}

} // namespace
} // namespace kv::installer
