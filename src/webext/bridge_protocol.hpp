// The messages between the web process extension and the UI process that
// carry one page call and its answer. Shared by both sides.
#pragma once

#include <string>
#include <string_view>

namespace kv::bridge_protocol {

// The page-side call function, given to the main frame only.
inline constexpr const char* invoke_function = "__KV_OPS_INVOKE__";

// The description object of the main window's documents. The window's
// page-initialisation script defines it; a pop-up's page runs its opener's
// scripts too (the engine shares them with related pages), so the extension
// keeps it undefined there.
inline constexpr const char* description_object = "__KV_OPS_DESKTOP__";

// UI process to each web process at its start (the extensions'
// initialization data): "at", the ids of the pages that get the call
// function. A pop-up's page shares the process and is not among them.
inline constexpr const char* bridge_pages_type = "at";

// The built-in pages' scheme: their documents never get the call function.
inline constexpr const char* builtin_scheme_prefix = "kvops-app:";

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
