#pragma once
// Files that are replaced whole (session, device identity, media written from
// memory) go through here, so a crash or a failed step leaves either the old
// file or the complete new one under the target's name, never a mix. Path
// kinds are read with lstat: a symbolic link is its own kind and is never
// followed, which is how callers refuse links before reading or replacing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/random.h"
#include "core/result.h"

namespace pw {

enum class PathKind { Missing, File, Folder, Link, Other };

// The kind of the path itself (links not followed). Failure: the os error text
// when the attributes cannot be read for any reason but absence.
Result<PathKind> path_kind(const std::filesystem::path& path);

// Creates the folder and any missing parents with mode 0700 (owner only);
// folders that exist are left as they are. Fails with the os error text, or
// when a part of the path is a link or not a folder.
Result<void> create_private_folders(const std::filesystem::path& folder);

// The steps of a replace, or of placing a finished file under its name, at
// which a test can make the system call fail. Link is the hard link that
// names a file without replacing one; Create is the exclusive creation of a
// new file (the temporary one of a replace, or a target that must be new).
enum class ReplaceStep { Write, Flush, Rename, Link, SyncFolder, Create };

// Returns an errno to fail the step with, or 0 to run it. A failed Write has
// written about half of the bytes first, as a full disk would.
using FileFault = std::function<int(ReplaceStep)>;

inline int injected_fault(const FileFault& fault, ReplaceStep step) { return fault ? fault(step) : 0; }

// write_all, or for an injected Write fault about half of the bytes and that errno.
int write_all_or_fault(const FileFault& fault, int fd, std::string_view bytes);

// The same bytes, which the file `from` holds at `from_offset`, copied from
// that file by the kernel where it can, so they never pass through this
// process; where it cannot (file systems or kernels without a file-to-file
// copy), written from `bytes`. The injected Write fault and the result are
// those of write_all_or_fault. The copy is only as good as `from` is still
// the same file: a caller checks what arrived.
int copy_range_or_fault(const FileFault& fault, int from, std::uint64_t from_offset, int fd,
                        std::string_view bytes);

struct ReplaceOptions {
    // Source of the temporary name's six letters and digits.
    RandomSource* random = &system_random();
    FileFault fault;
    // The temporary file's mode before the umask: owner only unless a
    // caller writes a file meant for the user, as other programs do (0666).
    unsigned mode = 0600;
    // A fixed name for the temporary file in the target's folder, for
    // callers whose temporary files others must recognise; created
    // exclusively all the same. Empty: ".tmp" and six random characters.
    std::string temporary_name;
};

// Writes the bytes to ".tmp" + six random letters and digits, created
// exclusively (options.mode, 0600 unless changed) in the target's folder,
// flushes it to the disk, renames it over the target and flushes the folder.
// Before the rename any failure removes the temporary file and leaves the
// target untouched; a failure to flush the folder afterwards is reported
// although the new file is already complete in place. Failure text: the
// failed step and os error text.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                     const ReplaceOptions& options = {});

// Where a streamed replace stopped: the step's name ("create temporary
// file", "write", "flush", "close", "rename", "flush folder") and its errno.
struct ReplaceFailure {
    std::string_view step;
    int error_number = 0;
};

// Writes the file's contents into the open temporary file: 0, or the errno
// that stops the replace.
using FillFile = std::function<int(int fd)>;

// The steps of replace_file_atomically for contents too large to hold in
// memory, streamed by `fill`, with the same guarantees. An injected Write
// fault is for the fill to apply (write_all_or_fault). Answers nullopt on
// success; a caller words the failure itself.
std::optional<ReplaceFailure> replace_file_streamed(const std::filesystem::path& target, const FillFile& fill,
                                                    const ReplaceOptions& options = {});

// Reads a regular file (not through a link) of at most max_bytes; a larger one
// fails without reading past max_bytes + 1. Failure text: what went wrong.
Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace pw
