/*
 * Pins the exact text for a plain errno number and for error codes from a failed filesystem call
 * and from std::errc.
 */
#include "core/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace pw {
namespace {

TEST(OsErrorText, MessageThenNumberInTheFormTheUiRecognises) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    std::error_code missing;
    (void)std::filesystem::file_size("/nonexistent/plumweft", missing);
    EXPECT_EQ(os_error_text(missing), "No such file or directory (os error 2)");
    // make_error_code gives a generic-category code, which must get the suffix too.
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
              "Permission denied (os error 13)");
}

}  // namespace
}  // namespace pw
