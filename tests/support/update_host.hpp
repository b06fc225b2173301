// A local HTTPS update host: the Python server in tests/data/updater, started
// in a directory of its own with a certificate for 127.0.0.1 made for this run
// (its own CA). It serves what routes.json in that directory says and logs each
// request to requests.log; the same routes are served over plain HTTP too.
#pragma once

#include "minisign_tool.hpp"

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kv::test {

class UpdateHost {
public:
    // Leaves port() at 0 when the host did not start.
    UpdateHost(const TempDir& dir, const std::string& server_script)
        : m_dir(dir)
    {
        if (run_tool({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", dir / "host.key", "-out", dir / "host.pem", "-days", "2", "-subj",
                "/CN=Korvane update test host", "-addext", "subjectAltName=IP:127.0.0.1", "-addext",
                "basicConstraints=critical,CA:TRUE" })
            != 0)
            return;
        write_file(dir / "routes.json", "{}");
        // The first line is the port and the plain one.
        std::istringstream ports(spawn_reading_first_line(
            { "/usr/bin/python3", server_script, dir / "host.pem", dir / "host.key", dir.path() }, m_pid));
        ports >> m_port >> m_plain_port;
    }
    ~UpdateHost()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    UpdateHost(const UpdateHost&) = delete;
    UpdateHost& operator=(const UpdateHost&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }
    // The same routes over plain HTTP.
    std::string plain_url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_plain_port) + path;
    }
    void routes(const nlohmann::json& routes) { write_file(m_dir / "routes.json", routes.dump()); }
    // How many requests asked for `path`.
    size_t requests_for(const std::string& path) const
    {
        std::stringstream log(read_file(m_dir / "requests.log"));
        size_t count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.substr(0, line.find('\t')) == path;
        return count;
    }
    std::string log() const { return read_file(m_dir / "requests.log"); }
    // Every request that came in over plain HTTP, one line each.
    std::string plain_log() const { return read_file(m_dir / "plain-requests.log"); }

private:
    const TempDir& m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_plain_port = 0;
};

} // namespace kv::test
