#pragma once
// The project's error vocabulary: fallible functions return Result<T> and
// propagate failures with TRY. An Error carries the exact outward text (a
// user-facing sentence or a machine code) chosen where the failure happened.

#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace pw {

struct Error {
    std::string text;

    bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string text) {
    return tl::unexpected<Error>(Error{std::move(text)});
}

inline tl::unexpected<Error> fail(Error error) {
    return tl::unexpected<Error>(std::move(error));
}

namespace detail {
// tl::expected<void> has no value() to move out of; TRY yields nothing then.
template <class R>
auto try_unwrap(R&& result) {
    using T = typename std::remove_cvref_t<R>::value_type;
    if constexpr (std::is_void_v<T>) {
        return;
    } else {
        return T(std::move(*result));
    }
}
}  // namespace detail

}  // namespace pw

// TRY(expr): evaluates a Result; on failure returns its Error from the calling
// function, otherwise yields the value (nothing for Result<void>).
#define TRY(expr)                                                   \
    ({                                                              \
        auto&& pw_try_result_ = (expr);                             \
        if (!pw_try_result_) {                                      \
            return ::pw::fail(std::move(pw_try_result_).error());   \
        }                                                           \
        ::pw::detail::try_unwrap(std::move(pw_try_result_));        \
    })
