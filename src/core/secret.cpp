/*
 * Zeroes buffers with explicit_bzero, which the compiler may not drop as a dead store.
 */
#include "core/secret.h"

#include <string.h>

#include <string>

namespace pw {

Secret::Secret(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // The old bytes must be zeroed before the move, which gives up their buffer.
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() {
    // An empty vector may have a null data(), hence the capacity check.
    if (bytes_.capacity() > 0) explicit_bzero(bytes_.data(), bytes_.capacity());
    bytes_.clear();
}

void zero_secret_text(std::string& text) {
    // capacity() excludes the terminator, which holds zero already.
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

}  // namespace pw
