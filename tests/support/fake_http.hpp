// An in-memory HttpClient for updater tests: canned answers by URL, a record
// of every request, and an optional gate that holds a request until released.
#pragma once

#include "updater/http_client.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv::test {

// A canned answer. get() copies it out under the lock, so a later answer() for the same URL never
// changes a request already being served.
struct FakeResponse {
    // With the defaults this is a 200 with an empty body whose Content-Length is the body's own
    // size. Passing without_length drops the header entirely, whatever length says.
    FakeResponse(unsigned status_code = 200, std::string body_text = {}, std::optional<std::string> length = {},
        bool without_length = false)
        : status(status_code)
        , body(std::move(body_text))
        , content_length(std::move(length))
        , no_content_length(without_length)
    {
    }
    // A response that makes get() fail with this text before on_head is called, so the caller sees
    // neither a head nor any chunks.
    static FakeResponse failure(std::string text)
    {
        FakeResponse response;
        response.transport_error = std::move(text);
        return response;
    }

    unsigned status = 200;
    std::string body;
    std::optional<std::string> content_length; // nullopt: the body's own length
    bool no_content_length = false;
    std::optional<std::string> transport_error; // fails instead of answering
    // A 20-byte body with the default size arrives as chunks of 7, 7 and 6 bytes.
    size_t chunk_size = 7; // the body arrives in pieces of this size
};

struct FakeRequest {
    std::string url;
    std::string accept;
    std::string user_agent;
};

class FakeHttp final : public updater::HttpClient {
public:
    // A second answer for the same URL replaces the first.
    void answer(const std::string& url, FakeResponse response)
    {
        std::lock_guard lock(m_mutex);
        m_responses[url] = std::move(response);
    }

    // Requests to `url` wait until release() is called.
    void hold(const std::string& url)
    {
        std::lock_guard lock(m_mutex);
        // Only one URL can be held at a time; a later hold() replaces it and blocks again until
        // the next release().
        m_held = url;
        m_released = false;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // m_released stays true afterwards, so later requests to the held URL pass straight
        // through until hold() is called again.
        m_released = true;
        m_changed.notify_all();
    }
    // Waits until a request to the held URL has arrived.
    void wait_until_held()
    {
        std::unique_lock lock(m_mutex);
        // Gives up after 30 seconds without telling the caller whether a request arrived.
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_waiting; });
    }

    std::vector<FakeRequest> requests()
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so the caller can read it while other threads keep requesting.
        return m_requests;
    }
    size_t count(const std::string& url)
    {
        size_t n = 0;
        for (auto& request : requests())
            n += request.url == url;
        return n;
    }

    Result<void> get(const updater::HttpRequest& request,
        const std::function<Result<void>(const updater::HttpResponseHead&)>& on_head,
        const std::function<Result<void>(std::span<const uint8_t>)>& on_chunk) override
    {
        FakeResponse response;
        {
            std::unique_lock lock(m_mutex);
            // The request is recorded before routing, so requests with no answer still show in
            // requests() and count().
            m_requests.push_back({ request.url, request.accept, request.user_agent });
            if (m_held == request.url) {
                // Set before blocking so that wait_until_held(), waiting on the same condition
                // variable, wakes up.
                m_waiting = true;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return m_released; });
                m_waiting = false;
            }
            auto it = m_responses.find(request.url);
            if (it == m_responses.end())
                return fail("no route to " + request.url);
            response = it->second;
        }
        if (response.transport_error)
            return fail(*response.transport_error);
        updater::HttpResponseHead head;
        head.status = response.status;
        head.reason = "Fake Reason";
        if (!response.no_content_length)
            head.content_length = response.content_length.value_or(std::to_string(response.body.size()));
        // A failing on_head stops the request before any chunk is delivered; a failing on_chunk
        // stops the remaining chunks.
        KV_TRY(on_head(head));
        auto* bytes = reinterpret_cast<const uint8_t*>(response.body.data());
        for (size_t at = 0; at < response.body.size(); at += response.chunk_size)
            KV_TRY(on_chunk({ bytes + at, std::min(response.chunk_size, response.body.size() - at) }));
        return {};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, FakeResponse> m_responses;
    std::vector<FakeRequest> m_requests;
    std::string m_held;
    bool m_released = true;
    bool m_waiting = false;
};

} // namespace kv::test
