/*
 * Creates and removes one-character files and makes folders, turning each system failure into an
 * error text.
 */
#include "desktop/marker_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/os_error.h"

namespace pw {

Result<void> write_marker_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    const bool written = ::write(fd, "1", 1) == 1;
    // Saved because the close below may overwrite errno; when both fail, the write's error is the
    // one reported.
    const int write_errno = errno;
    if (::close(fd) != 0 && written) return fail(os_error_text(errno));
    if (!written) return fail(os_error_text(write_errno));
    return {};
}

Result<void> remove_marker_file(const std::filesystem::path& path) {
    // ENOENT is let through, so removing twice succeeds both times.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return {};
}

Result<void> create_folder_with_parents(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(os_error_text(error));
    return {};
}

}  // namespace pw
