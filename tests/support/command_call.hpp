// One bridge command through the command table, as the page reaches it, and
// the answer it settled with.
#pragma once

#include "bridge/dispatcher.hpp"

#include <string>

namespace kv::test {

struct CommandOutcome {
    int settle_count = 0; // a command settles exactly once
    bool settled = false;
    bool ok = false;
    nlohmann::ordered_json value;
    std::string error;
};

inline CommandOutcome call_command(App& app, const std::string& command, const nlohmann::json& args)
{
    CommandOutcome outcome;
    dispatch_command(app, command, args, Responder([&](bool ok, const nlohmann::ordered_json& value, const std::string& error) {
        ++outcome.settle_count;
        outcome.settled = true;
        outcome.ok = ok;
        outcome.value = value;
        outcome.error = error;
    }));
    return outcome;
}

} // namespace kv::test
