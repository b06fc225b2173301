// Running external commands for installation: always an argument vector,
// never a shell; programs come from the system's own directories by absolute
// path, never from PATH, and run with a minimal environment (no variable of
// the user's that could load code into them). Secrets pass through fixed
// buffers that are wiped.
#pragma once

#include "base/result.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::installer {

// A password read from a helper program; wiped when it goes away.
class SecretText {
public:
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    std::string_view view() const { return { m_bytes.data(), m_length }; }
    void clear();

private:
    friend Result<int> run_capturing(const std::vector<std::string>&, SecretText&);
    std::array<char, 4096> m_bytes {};
    size_t m_length = 0;
};

// The first executable regular file named `name` in `dirs`, or nothing.
std::optional<std::string> find_program(std::string_view name, const std::vector<std::string>& dirs);

// The variables a helper program gets: PATH of the system directories, and
// the user's display, session bus, runtime directory, home and language.
std::vector<std::string> minimal_environment();

// argv[0] of each of these is an absolute path.
// Starts the program and waits; returns its exit status (128 + signal number
// when a signal ended it). A program that cannot be started is an error.
Result<int> run_and_wait(const std::vector<std::string>& argv);

// Runs the program with its standard output captured into `output` (at most
// 4 KiB; one trailing line break removed).
Result<int> run_capturing(const std::vector<std::string>& argv, SecretText& output);

// Runs the program, writes `input` to its standard input, closes it and waits.
// Failing to start, to write or to wait are errors.
Result<int> run_with_input(const std::vector<std::string>& argv, std::string_view input);

} // namespace kv::installer
