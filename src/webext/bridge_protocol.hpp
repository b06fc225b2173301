// The messages between the web process extension and the UI process that
// carry one page call and its answer. Shared by both sides.
#pragma once

#include <string>
#include <string_view>

namespace kv::bridge_protocol {

// The page-side call function, given to the main frame only.
inline constexpr const char* invoke_function = "__KV_OPS_INVOKE__";

// Web process to UI process: parameters "(ssss)" = command name, arguments as
// JSON text, the address the calling top-level document was committed at,
// and why the arguments could not be written as JSON (empty when they could).
// The UI process answers that fault only after the access rule let the call
// through.
inline constexpr const char* invoke_message = "kvops.invoke";
inline constexpr const char* invoke_parameters = "(ssss)";

// UI process to web process, the reply: parameters "(bs)" = fulfilled, and
// then the result as JSON text, or else the rejection text.
inline constexpr const char* reply_message = "kvops.settle";
inline constexpr const char* reply_parameters = "(bs)";

// The rejection text of a call the page may not make: the access rule
// refused it, the name is no command, or the calling document is gone.
inline std::string refused_call_text(std::string_view command)
{
    return "Command " + std::string(command) + " not allowed by ACL";
}

} // namespace kv::bridge_protocol
