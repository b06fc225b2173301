// One bridge command through the command table, as the page reaches it, and
// the answer it settled with.
#pragma once

#include "bridge/dispatcher.hpp"

#include <string>

namespace kv::test {

struct CommandOutcome {
    int settle_count = 0; // settle attempts: a command settles exactly once
    bool settled = false;
    bool ok = false;
    nlohmann::ordered_json value;
    std::string error;
};

inline CommandOutcome call_command(App& app, const std::string& command, const nlohmann::json& args)
{
    CommandOutcome outcome;
    Responder responder([&](bool ok, const nlohmann::ordered_json& value, const std::string& error) {
        outcome.settled = true;
        outcome.ok = ok;
        outcome.value = value;
        outcome.error = error;
    });
    dispatch_command(app, command, args, responder);
    // Attempts, not deliveries: the responder passes on only the first.
    outcome.settle_count = responder.settle_attempts();
    return outcome;
}

} // namespace kv::test
