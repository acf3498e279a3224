/*
 * Looks up the English text of an OutboxError in a table indexed by the enum's numeric value, and
 * appends that text to a caller's buffer.
 */
#include "cloud/outbox/outbox_error.h"

#include <array>

namespace pw {

std::string_view outbox_error_text(OutboxError code) {
    // Entry n belongs to the code whose value is n, so NotLinked = 6 takes the seventh text. A new
    // code needs its text at the matching position and a larger array size.
    static constexpr std::array<std::string_view, 15> kTexts = {
        "Invalid native outbox identifier",
        "Invalid cloud revision",
        "Invalid recoverable cloud description",
        "Cloud description exceeds the beta limit",
        "Outbox account or environment does not match",
        "This account outbox is stopped",
        "Cloud canvas is not linked",
        "Cloud canvas is linked to a different local canvas",
        "The response does not match the pending mutation",
        "One mutation has conflicting server results",
        "This conflict requires explicit resolution",
        "A different recovery action is required",
        "Stored outbox data failed validation; keep the database for recovery",
        "Outbox local version limit reached",
        "Native cloud outbox storage operation failed",
    };
    // A negative value wraps to a huge size_t, so the single bounds test below covers both ends of
    // the range.
    const auto index = static_cast<std::size_t>(code);
    return index < kTexts.size() ? kTexts[index] : kTexts[static_cast<std::size_t>(OutboxError::StorageFailed)];
}

void append_outbox_error_message(OutboxError code, std::string& buffer) { buffer.append(outbox_error_text(code)); }

}  // namespace pw
