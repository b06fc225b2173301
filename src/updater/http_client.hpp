// The HTTP client the update engine uses: one GET at a time per call, the
// body streamed to a sink. The adapter lives in src/platform (libsoup); unit
// tests use an in-memory one.
#pragma once

#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace kv::updater {

struct HttpRequest {
    std::string url; // https only; the adapter refuses anything else
    std::string accept; // the "Accept" header
    std::string user_agent;
    // Establishing the connection (TLS included) may take this long.
    std::chrono::milliseconds connect_timeout { std::chrono::seconds(30) };
    // Longest wait for the next bytes of the answer; a slow but moving body is fine.
    std::chrono::milliseconds idle_timeout { std::chrono::seconds(60) };
    // Ends the request early with an error when stop is requested.
    std::stop_token stop;
};

struct HttpResponseHead {
    unsigned status = 0;
    std::string reason; // the server's reason phrase, possibly empty
    std::optional<std::string> content_length; // raw header value
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Worker thread; blocks until the exchange has ended. Calls `on_head` once
    // when the status line and headers have arrived, then `on_chunk` for each
    // piece of the body in order. An error returned by either ends the request
    // with that error. Errors of the network or TLS come back as the client's
    // own one-line text.
    virtual Result<void> get(const HttpRequest& request,
        const std::function<Result<void>(const HttpResponseHead&)>& on_head,
        const std::function<Result<void>(std::span<const uint8_t>)>& on_chunk)
        = 0;
};

// The standard reason phrase of a status code, or "" when it has none.
std::string_view standard_reason_phrase(unsigned status);

// "404 Not Found": the code and its standard phrase (the server's phrase
// when the code has no standard one).
std::string status_text(const HttpResponseHead& head);

// A "Content-Length" value that is a decimal number (an optional leading "+"
// allowed) fitting in 64 bits; otherwise nothing.
std::optional<uint64_t> parse_content_length(std::string_view value);

} // namespace kv::updater
