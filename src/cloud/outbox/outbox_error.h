#pragma once
// The error of every outbox operation: a small code whose English text is the
// whole error string a command hands to the web UI.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/result.h"

namespace pw {

enum class OutboxError : int {
    InvalidIdentifier = 0,
    InvalidRevision = 1,
    InvalidDescription = 2,
    DescriptionTooLarge = 3,
    OwnerMismatch = 4,
    Stopped = 5,
    NotLinked = 6,
    LinkedElsewhere = 7,
    ResponseMismatch = 8,
    ConflictingResults = 9,
    ResolutionRequired = 10,
    OtherRecoveryRequired = 11,
    StoredDataInvalid = 12,
    VersionLimit = 13,
    StorageFailed = 14,
};

template <class T = void>
using OutboxResult = tl::expected<T, OutboxError>;

// Beside the fail() of core/result.h, so TRY passes an OutboxError on.
inline tl::unexpected<OutboxError> fail(OutboxError code) { return tl::unexpected<OutboxError>(code); }

std::string_view outbox_error_text(OutboxError code);

// Appends the code's text and nothing else, so a command that starts from an
// empty buffer answers the text byte for byte.
void append_outbox_error_message(OutboxError code, std::string& buffer);

// The result with an OutboxError turned into its English text, for the
// command layer.
template <class T>
Result<T> with_outbox_text(OutboxResult<T> result) {
    if (!result) {
        std::string text;
        append_outbox_error_message(result.error(), text);
        return tl::unexpected<Error>(Error{std::move(text)});
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace pw
