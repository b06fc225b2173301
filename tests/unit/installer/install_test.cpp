// Installation on real temporary directories: AppImage replacement (plain and
// from tar.gz), the same-device rule, a read-only directory, and the package
// path with fake pkexec, zenity, kdialog and sudo first on PATH.
#include "minisign_tool.hpp"
#include "installer/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace kv::updater {
namespace {

const std::string old_program = std::string("\x7f" "ELF") + std::string(80, 'o');
const std::string new_program = std::string("\x7f" "ELF") + std::string(70, 'n');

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

mode_t mode_of(const std::string& path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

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
    if (geteuid() != 0) {
        auto result = body();
        return result ? "" : result.error().message;
    }
    test::run_tool({ "chown", "-R", "65534:65534", tree });
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        auto result = body();
        std::string text = result ? "" : result.error().message;
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the unprivileged child failed";
    return text;
}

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
        std::string source = root / "archive-src";
        test::run_tool({ "rm", "-rf", source });
        mkdir(source.c_str(), 0755);
        std::vector<std::string> args { "tar", "-czf", root / "payload/update.tar.gz", "-C", source };
        for (const auto& [name, content, mode] : files) {
            std::string path = source + "/" + name;
            test::run_tool({ "mkdir", "-p", path.substr(0, path.rfind('/')) });
            if (name.ends_with('/')) {
                mkdir(path.c_str(), mode);
            } else {
                test::write_file(path, content);
                chmod(path.c_str(), mode);
            }
            args.push_back(name);
        }
        EXPECT_EQ(test::run_tool(args), 0);
        return root / "payload/update.tar.gz";
    }

    void expect_no_leftovers(const std::string& name)
    {
        EXPECT_EQ(entries(root / "tmp"), std::vector<std::string> {}) << name;
        EXPECT_EQ(entries(root / "cache"), std::vector<std::string> {}) << name;
        EXPECT_EQ(entries(root / "app"), std::vector<std::string> { "Korvane.AppImage" }) << name;
    }

    test::TempDir root;
};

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
            "", new_program, 0755 },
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

TEST_F(AppImageInstallTest, MissingAppImageFailsWithTheSystemText)
{
    unlink(appimage().c_str());
    FileHandle payload(payload_file(new_program));
    auto result = install_appimage(appimage(), candidates(), payload.fd());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("No such file or directory"), std::string::npos) << result.error().message;
}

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

// A directory on another file system than the test tree: a fresh tmpfs when
// mounting is allowed, else /dev/shm when that is a separate file system.
class OtherFileSystem {
public:
    explicit OtherFileSystem(const std::string& mount_point)
    {
        mkdir(mount_point.c_str(), 0700);
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0) {
            m_path = mount_point;
            m_mounted = true;
            return;
        }
        char shm[] = "/dev/shm/kvops-test-XXXXXX";
        if (mkdtemp(shm))
            m_path = shm;
    }
    ~OtherFileSystem()
    {
        if (m_mounted)
            umount(m_path.c_str());
        else if (!m_path.empty())
            test::run_tool({ "rm", "-rf", m_path });
    }
    // Empty when no other file system could be found.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_mounted = false;
};

TEST_F(AppImageInstallTest, CandidateOnAnotherFileSystemIsSkipped)
{
    OtherFileSystem other(root / "other");
    struct stat tree {}, elsewhere {};
    stat(root.path().c_str(), &tree);
    if (other.path().empty() || stat(other.path().c_str(), &elsewhere) != 0 || elsewhere.st_dev == tree.st_dev)
        GTEST_SKIP() << "no second file system available (cannot mount a tmpfs, /dev/shm unusable)";

    FileHandle payload(payload_file(new_program));
    auto only_other = install_appimage(appimage(), { other.path() }, payload.fd());
    ASSERT_FALSE(only_other);
    EXPECT_EQ(only_other.error().message, no_same_mount_text);
    EXPECT_EQ(test::read_file(appimage()), old_program);

    // The system temporary directory on the other file system: the next candidates are used.
    auto result = install_appimage(appimage(), { other.path(), root / "missing", root / "app" }, payload.fd());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(test::read_file(appimage()), new_program);
    EXPECT_EQ(entries(other.path()), std::vector<std::string> {});
    expect_no_leftovers("other file system");
}

// Fake privilege and dialog tools that log their arguments and standard input.
class PackageInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir((root / "bin").c_str(), 0755);
        mkdir((root / "tmp").c_str(), 0700);
        m_old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (root / "bin").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_old_path.c_str(), 1); }

    // `status` is the tool's exit status; `output` what it prints.
    void fake(const std::string& tool, int status, const std::string& output = "")
    {
        std::string script = "#!/bin/sh\n"
                             "printf '%s' \"" + tool + "\" >> " + log() + "\n"
                             "for a in \"$@\"; do printf ' %s' \"$a\" >> " + log() + "; done\n"
                             "last=''; for a in \"$@\"; do last=\"$a\"; done\n"
                             "if [ -f \"$last\" ]; then printf ' [file present]' >> " + log() + "; fi\n"
                             "if [ \"$1\" = -S ]; then printf ' stdin=' >> " + log() + "; /bin/cat >> " + log() + "; fi\n"
                             "echo >> " + log() + "\n";
        if (!output.empty())
            script += "echo '" + output + "'\n";
        script += "exit " + std::to_string(status) + "\n";
        test::write_file(root / ("bin/" + tool), script);
        chmod((root / ("bin/" + tool)).c_str(), 0755);
    }

    std::string log() const { return root / "log"; }

    test::TempDir root;

private:
    std::string m_old_path;
};

TEST_F(PackageInstallTest, PrivilegeChain)
{
    const std::string deb = std::string("!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n");
    const std::string rpm = std::string("\xED\xAB\xEE\xDB") + std::string(93, 'r');
    struct Tool {
        const char* name;
        int status; // -1: not installed
        const char* output;
    };
    struct Case {
        const char* name;
        PackageKind kind;
        std::string bytes;
        std::vector<Tool> tools;
        std::string expected_error; // "" success, "~" prefix: contains
        std::string expected_log; // PKG stands for the package path
    };
    const Case cases[] = {
        { "pkexec installs the deb", PackageKind::Deb, deb, { { "pkexec", 0, "" } }, "",
            "pkexec dpkg -i PKG [file present]\n" },
        { "pkexec installs the rpm", PackageKind::Rpm, rpm, { { "pkexec", 0, "" } }, "",
            "pkexec rpm -U PKG [file present]\n" },
        { "zenity password for sudo -S", PackageKind::Deb, deb,
            { { "pkexec", 126, "" }, { "zenity", 0, "s3cret pw" }, { "sudo", 0, "" } }, "",
            "pkexec dpkg -i PKG [file present]\n"
            "zenity --password --title=Authentication Required --text=Enter your password to install the update:\n"
            "sudo -S dpkg -i PKG [file present] stdin=s3cret pw\n\n" },
        { "kdialog when zenity is missing", PackageKind::Deb, deb,
            { { "zenity", -1, "" }, { "kdialog", 0, "pw" }, { "sudo", 0, "" } }, "",
            "kdialog --password Enter your password to install the update:\n"
            "sudo -S dpkg -i PKG [file present] stdin=pw\n\n" },
        { "plain sudo without a password", PackageKind::Rpm, rpm,
            { { "pkexec", 1, "" }, { "zenity", 1, "" }, { "kdialog", 1, "" }, { "sudo", 0, "" } }, "",
            "pkexec rpm -U PKG [file present]\n"
            "zenity --password --title=Authentication Required --text=Enter your password to install the update:\n"
            "kdialog --password Enter your password to install the update:\n"
            "sudo rpm -U PKG [file present]\n" },
        { "wrong password, then sudo fails too", PackageKind::Deb, deb,
            { { "pkexec", 1, "" }, { "zenity", 0, "wrong" }, { "sudo", 1, "" } }, std::string(package_failed_text),
            "pkexec dpkg -i PKG [file present]\n"
            "zenity --password --title=Authentication Required --text=Enter your password to install the update:\n"
            "sudo -S dpkg -i PKG [file present] stdin=wrong\n\n"
            "sudo dpkg -i PKG [file present]\n" },
        { "no sudo at all", PackageKind::Deb, deb, {}, "~failed to start sudo", "" },
        { "not a deb", PackageKind::Deb, rpm, { { "pkexec", 0, "" } }, std::string(invalid_format_text), "" },
        { "rpm too short", PackageKind::Rpm, rpm.substr(0, 96), { { "pkexec", 0, "" } },
            std::string(invalid_format_text), "" },
    };
    for (const auto& c : cases) {
        for (const char* tool : { "pkexec", "zenity", "kdialog", "sudo" })
            unlink((root / (std::string("bin/") + tool)).c_str());
        unlink(log().c_str());
        for (const auto& tool : c.tools) {
            if (tool.status >= 0)
                fake(tool.name, tool.status, tool.output);
        }
        test::write_file(root / "update", c.bytes);
        FileHandle payload(root / "update");
        auto result = install_package(c.kind, { root / "missing", root / "tmp" }, payload.fd());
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
        std::string logged = test::read_file(log());
        // The package path is random; put PKG in its place.
        std::string package_name = c.kind == PackageKind::Deb ? "/package.deb" : "/package.rpm";
        for (size_t at; (at = logged.find(root / "tmp/kvops-update-")) != std::string::npos;) {
            size_t end = logged.find(package_name, at);
            ASSERT_NE(end, std::string::npos) << c.name << ": " << logged;
            logged.replace(at, end + package_name.size() - at, "PKG");
        }
        EXPECT_EQ(logged, c.expected_log) << c.name;
        EXPECT_EQ(entries(root / "tmp"), std::vector<std::string> {}) << c.name << ": the private directory stays";
    }
}

TEST_F(PackageInstallTest, NoUsableCandidate)
{
    test::write_file(root / "update", std::string("\xED\xAB\xEE\xDB") + std::string(93, 'r'));
    FileHandle payload(root / "update");
    auto result = install_package(PackageKind::Rpm, { root / "missing", root / "also-missing" }, payload.fd());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, no_temp_dir_text);
}

} // namespace
} // namespace kv::updater
