// Errors as values: every fallible operation returns Result<T>.
#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace kv {

// An error owns its one-line, human-readable message; callers pass the text on
// unchanged where the portal or the user sees it.
struct Error {
    std::string message;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message)
{
    return tl::unexpected<Error>(Error { std::move(message) });
}

} // namespace kv

#define KV_CONCAT_INNER(a, b) a##b
#define KV_CONCAT(a, b) KV_CONCAT_INNER(a, b)

// Returns the error of a Result<...> expression from the enclosing function.
#define KV_TRY(expr)                                                  \
    do {                                                              \
        auto&& kv_try_result_ = (expr);                               \
        if (!kv_try_result_)                                          \
            return tl::unexpected<::kv::Error>(kv_try_result_.error()); \
    } while (0)

// Declares `lhs` from the value of a Result<T> expression, or returns its error.
#define KV_ASSIGN_OR_RETURN(lhs, expr) \
    KV_ASSIGN_OR_RETURN_IMPL(KV_CONCAT(kv_assign_result_, __LINE__), lhs, expr)
#define KV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)            \
    auto tmp = (expr);                                      \
    if (!tmp)                                               \
        return tl::unexpected<::kv::Error>(tmp.error());    \
    lhs = std::move(*tmp)
