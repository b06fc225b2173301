// Page calls as the core sees them: the call as the adapter received it, and
// a responder that settles the page's promise exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kv {

class App;

// Settles one page call. Copies share one call; only the first settle counts.
// Any thread. Results keep the member order they were written in, as some
// commands promise the page an order.
class Responder {
public:
    using Settle = std::function<void(bool ok, const nlohmann::ordered_json& value, const std::string& error)>;

    explicit Responder(Settle settle)
        : m_call(std::make_shared<Call>(std::move(settle)))
    {
    }

    void resolve(const nlohmann::ordered_json& value) { settle(true, value, {}); }
    void reject(const std::string& error) { settle(false, nullptr, error); }
    bool settled() const { return m_call->settled.load(); }
    // How often the call was settled or tried to be; more than once is a
    // fault of the handler (only the first reaches the page).
    int settle_attempts() const { return m_call->attempts.load(); }

private:
    struct Call {
        explicit Call(Settle s)
            : settle(std::move(s))
        {
        }
        Settle settle;
        std::atomic<bool> settled { false };
        std::atomic<int> attempts { 0 };
    };

    void settle(bool ok, const nlohmann::ordered_json& value, const std::string& error)
    {
        ++m_call->attempts;
        if (m_call->settled.exchange(true))
            return;
        m_call->settle(ok, value, error);
    }

    std::shared_ptr<Call> m_call;
};

// One call of a page's call function, decoded but not judged yet.
struct PageCall {
    std::string window_label;
    // Where the window's web view last committed a document, and where the
    // calling document was committed: the access rule judges both.
    std::string view_committed_url;
    std::string document_committed_url;
    std::string command;
    // The arguments as the page's JSON.stringify wrote them (empty: none),
    // and its reason when it could not (empty when it could).
    std::string args_json;
    std::string args_fault;
};

} // namespace kv
