// Routes allowed page calls to the command handlers.
#include "app/dispatcher.hpp"

namespace kv {

void dispatch_command(App&, const std::string& command, const nlohmann::json&, Responder responder)
{
    responder.reject("Command " + command + " not allowed by ACL");
}

} // namespace kv
