#pragma once
// The system's error text in the one form the UI recognises: the operating
// system's message, " (os error ", the number and ")". The UI detects a
// missing file by "os error 2" in it.

#include <string>
#include <system_error>

namespace pw {

std::string os_error_text(int error_number);

// For std::filesystem and other std::error_code outcomes; codes outside the
// system category keep their own message without the suffix.
std::string os_error_text(const std::error_code& error);

}  // namespace pw
