#include "core/os_error.h"

#include <string.h>

namespace pw {

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be buffer.
    const char* message = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error_text(error.value());
    }
    return error.message();
}

}  // namespace pw
