// Test helper: key pairs and signatures made by the real minisign tool, plus
// Base64 and small file helpers shared by the updater tests.
#pragma once

#include "file_io.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sodium.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kv::test {

// Runs `args` and returns its exit status; its standard error goes to the
// file `errors` when one is named.
inline int run_tool(const std::vector<std::string>& args, const std::string& errors = "")
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts `args` (a server) and returns the first line it prints, its port or
// address, waited for with a generous deadline (empty when none came); `pid`
// gets its process id.
inline std::string spawn_reading_first_line(const std::vector<std::string>& args, pid_t& pid)
{
    int out[2];
    if (pipe(out) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    pollfd watch { out[0], POLLIN, 0 };
    while (line.find('\n') == std::string::npos && poll(&watch, 1, 30'000) > 0) {
        char buffer[256];
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    return line.substr(0, line.find('\n'));
}

inline std::string base64(const std::string& bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

inline std::string unbase64(const std::string& text)
{
    std::string out(text.size(), '\0');
    size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
        &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// A fresh directory under TMPDIR, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvops-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() { run_tool({ "rm", "-rf", m_path }); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

enum class SignMode { Prehashed, Legacy };

// A minisign key pair without a password.
class MinisignKey {
public:
    MinisignKey()
    {
        if (run_tool({ "minisign", "-G", "-W", "-p", m_dir / "key.pub", "-s", m_dir / "key.sec" }) != 0)
            throw std::runtime_error("minisign -G failed (is minisign installed?)");
    }

    // Base64 of the public-key file, as the program's configuration holds it.
    std::string public_key_base64() const { return base64(read_file(m_dir / "key.pub")); }
    std::string public_key_path() const { return m_dir / "key.pub"; }

    // The signature file of `path`, as text.
    std::string sign_file(const std::string& path, SignMode mode, const std::string& trusted_comment = "test") const
    {
        std::string signature = m_dir / "out.minisig";
        std::vector<std::string> args { "minisign", "-S", "-s", m_dir / "key.sec", "-m", path, "-x", signature, "-t",
            trusted_comment };
        if (mode == SignMode::Legacy)
            args.insert(args.begin() + 2, "-l");
        if (run_tool(args) != 0)
            throw std::runtime_error("minisign -S failed");
        return read_file(signature);
    }

    std::string sign_bytes(const std::string& bytes, SignMode mode) const
    {
        write_file(m_dir / "message", bytes);
        return sign_file(m_dir / "message", mode);
    }

    // The signature file of `path` for release `version` of `bundle`, made as
    // a publisher makes it: by tools/sign-update (prehashed), or with the same
    // trusted comment in the legacy form.
    std::string sign_release(
        const std::string& path, const std::string& version, const std::string& bundle, SignMode mode) const
    {
        if (mode == SignMode::Legacy)
            return sign_file(path, mode, "version=" + version + " bundle=" + bundle);
        if (run_tool({ KV_TEST_DATA_DIR "/../../tools/sign-update", m_dir / "key.sec", path, version, bundle }) != 0)
            throw std::runtime_error("tools/sign-update failed");
        return read_file(path + ".minisig");
    }

    std::string sign_release_bytes(
        const std::string& bytes, const std::string& version, const std::string& bundle, SignMode mode) const
    {
        write_file(m_dir / "message", bytes);
        return sign_release(m_dir / "message", version, bundle, mode);
    }

private:
    TempDir m_dir;
};

} // namespace kv::test
