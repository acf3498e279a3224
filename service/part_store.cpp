/*
 * Keeps upload parts as files and moves a part from a temporary name to its final one when its
 * digest is right. A store's begin_part() hands out a writer; the caller feeds it with write() and
 * ends with finish(), and a writer dropped before that deletes its temporary file. The final name
 * holds the part number and digest, so inventory() can rebuild its list from file and folder names
 * alone. remove_leftovers() clears away what the caller's list does not name. The faulting store
 * and writer wrap real ones and make chosen writes fail, so the same cleaning up is exercised.
 */
#include "service/part_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "service/http_answer.h"

namespace pw::service {
namespace {

namespace fs = std::filesystem;

// The first dash lies at index 4, beyond what parse_part_file() accepts, so a temporary file is
// not taken for a finished part.
constexpr std::string_view kTemporaryPrefix = ".tmp-";

std::string part_file_name(std::int64_t part_number, std::string_view sha256) {
    return std::to_string(part_number) + "-" + std::string(sha256);
}

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

tl::unexpected<Error> storage_failure(int error_number) {
    return fail_with(503, error_number == ENOSPC || error_number == EDQUOT ? "storage_full" : "storage_failed");
}

// Flushes a folder, so that a rename or removal in it survives a crash.
int sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

// Owns the temporary file from its creation to the rename in finish(). finished_ marks that rename
// and tells the destructor whether there is something to remove.
class FilePartWriter final : public PartWriter {
public:
    FilePartWriter(fs::path folder, fs::path temporary, UniqueFd fd, std::string upload_id, std::int64_t part_number)
        : folder_(std::move(folder)),
          temporary_(std::move(temporary)),
          fd_(std::move(fd)),
          upload_id_(std::move(upload_id)),
          part_number_(part_number) {}

    ~FilePartWriter() override {
        if (finished_) return;
        fd_ = UniqueFd();
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }

    Result<void> write(std::string_view bytes) override {
        // Hashed as the bytes come, so finish() need not read the file again.
        hash_.update(bytes);
        if (const int error = write_all(fd_.get(), bytes); error != 0) return storage_failure(error);
        return {};
    }

    Result<StoredPart> finish(std::string_view expected) override {
        const std::string digest = to_hex(hash_.finish());
        if (digest != expected) return fail_with(422, "digest_mismatch");
        // The contents reach the disk before the rename; otherwise a crash could leave the final
        // name on an incomplete file.
        if (::fsync(fd_.get()) != 0) return storage_failure(errno);
        if (const int error = fd_.close_now(); error != 0) return storage_failure(error);
        const fs::path target = folder_ / part_file_name(part_number_, digest);
        // Replaces a file of the same name, which has the same number and digest.
        if (::rename(temporary_.c_str(), target.c_str()) != 0) return storage_failure(errno);
        // Set before the folder is flushed: the temporary name is gone by now, even if that flush
        // fails.
        finished_ = true;
        if (const int error = sync_folder(folder_); error != 0) return storage_failure(error);
        return StoredPart{upload_id_, part_number_, digest};
    }

private:
    fs::path folder_;
    fs::path temporary_;
    UniqueFd fd_;
    std::string upload_id_;
    std::int64_t part_number_;
    Sha256 hash_;
    bool finished_ = false;
};

std::string random_suffix(RandomSource& random) {
    std::uint8_t bytes[8];
    random.fill(bytes);
    return to_hex(bytes);
}

// A part file's name read back: "<n>-<64 hex>".
bool parse_part_file(const std::string& name, StoredPart& part) {
    const auto dash = name.find('-');
    // One or two characters may stand before the dash. For 12- and a digest the dash is at index
    // 2, strtol has to stop there, and the digest starts at 3; the numbers 0 and 65 fail the range
    // below.
    if (dash == std::string::npos || dash == 0 || dash > 2) return false;
    char* end = nullptr;
    const long number = std::strtol(name.c_str(), &end, 10);
    if (end != name.c_str() + dash || number < 1 || number > 64) return false;
    if (!is_hex_digest(std::string_view(name).substr(dash + 1))) return false;
    // Filled in after the checks, so a refused name leaves part as it was.
    part.part_number = number;
    part.sha256 = name.substr(dash + 1);
    return true;
}

}  // namespace

Result<std::unique_ptr<FilePartStore>> FilePartStore::open(fs::path root, RandomSource& random) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec || ::chmod(root.c_str(), 0700) != 0) return fail("part_store_unavailable: " + root.string());
    return std::unique_ptr<FilePartStore>(new FilePartStore(std::move(root), random));
}

Result<std::unique_ptr<PartWriter>> FilePartStore::begin_part(std::string_view upload_id, std::int64_t part_number) {
    const fs::path folder = root_ / std::string(upload_id);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return storage_failure(errno);
    const fs::path temporary =
        folder / (std::string(kTemporaryPrefix) + std::to_string(part_number) + "-" + random_suffix(random_));
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return storage_failure(errno);
    return std::unique_ptr<PartWriter>(
        new FilePartWriter(folder, temporary, std::move(fd), std::string(upload_id), part_number));
}

Result<UniqueFd> FilePartStore::open_part(const StoredPart& part) {
    const fs::path file = root_ / part.upload_id / part_file_name(part.part_number, part.sha256);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return errno == ENOENT ? fail_with(404, "part_missing") : storage_failure(errno);
    return fd;
}

Result<void> FilePartStore::remove_part(const StoredPart& part) {
    const fs::path folder = root_ / part.upload_id;
    // A file already gone counts as removed, so the call can be repeated.
    if (::unlink((folder / part_file_name(part.part_number, part.sha256)).c_str()) != 0 && errno != ENOENT) {
        return storage_failure(errno);
    }
    sync_folder(folder);
    return {};
}

Result<void> FilePartStore::remove_upload(std::string_view upload_id) {
    std::error_code ec;
    fs::remove_all(root_ / std::string(upload_id), ec);
    if (ec) return fail_with(503, "storage_failed");
    sync_folder(root_);
    return {};
}

Result<PartInventory> FilePartStore::inventory() {
    PartInventory found;
    std::error_code ec;
    for (const auto& upload : fs::directory_iterator(root_, ec)) {
        for (const auto& entry : fs::directory_iterator(upload.path(), ec)) {
            const std::string name = entry.path().filename().string();
            StoredPart part{upload.path().filename().string(), 0, {}};
            // A name that does not parse is listed as temporary, whatever it is.
            if (parse_part_file(name, part)) {
                found.parts.push_back(std::move(part));
            } else {
                found.temporaries.push_back(part.upload_id + "/" + name);
            }
        }
    }
    if (ec) return fail_with(503, "storage_failed");
    return found;
}

Result<void> FilePartStore::clear() {
    std::error_code ec;
    for (const auto& upload : fs::directory_iterator(root_, ec)) fs::remove_all(upload.path(), ec);
    if (ec) return fail_with(503, "storage_failed");
    return {};
}

Result<void> FilePartStore::remove_leftovers(const std::vector<std::string>& kept) {
    const std::set<std::string> keep(kept.begin(), kept.end());
    std::error_code ec;
    for (const auto& upload : fs::directory_iterator(root_, ec)) {
        const std::string upload_id = upload.path().filename().string();
        // Kept names are compared whole. If u1 holds 3-aa, 3-bb and a temporary file and u1/3-aa
        // is kept, the other two go; a folder with no kept file goes as a whole, so an empty list
        // empties the store.
        bool any_kept = false;
        for (const auto& entry : fs::directory_iterator(upload.path(), ec)) {
            if (keep.count(upload_id + "/" + entry.path().filename().string())) {
                any_kept = true;
            } else {
                fs::remove_all(entry.path(), ec);
            }
        }
        if (!any_kept) fs::remove_all(upload.path(), ec);
        sync_folder(upload.path());
    }
    if (ec) return fail_with(503, "storage_failed");
    return {};
}

namespace {

// Owns the real writer, so dropping it also drops the inner one and its temporary file.
class FaultingPartWriter final : public PartWriter {
public:
    FaultingPartWriter(std::unique_ptr<PartWriter> inner, PartFault fault) : inner_(std::move(inner)), fault_(fault) {}

    Result<void> write(std::string_view bytes) override {
        // As a full disk does: part of the bytes land, then the write fails.
        if (fault_ == PartFault::NoSpace) {
            // Of 10 bytes 5 are written, of 1 none. A real failure of the inner write is passed on
            // in place of the made one.
            TRY(inner_->write(bytes.substr(0, bytes.size() / 2)));
            return storage_failure(ENOSPC);
        }
        return inner_->write(bytes);
    }

    Result<StoredPart> finish(std::string_view expected) override {
        // The rename is the writer's last step: failing here leaves only the
        // temporary file, which the inner writer removes when dropped.
        if (fault_ == PartFault::RenameFails) return storage_failure(EIO);
        return inner_->finish(expected);
    }

private:
    std::unique_ptr<PartWriter> inner_;
    PartFault fault_;
};

}  // namespace

void FaultingPartStore::set_fault(PartFault fault, int times) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    times_ = times;
}

// Counts per new part, not per write() call. With times 2 the first call leaves 1, the second
// reaches 0, clears the fault and still returns it, and the third gets None. A negative count is
// not lowered, so the fault stays until set_fault() changes it.
PartFault FaultingPartStore::take_fault() {
    std::lock_guard lock(mutex_);
    if (fault_ == PartFault::None || times_ == 0) return PartFault::None;
    if (times_ > 0 && --times_ == 0) {
        const PartFault taken = fault_;
        fault_ = PartFault::None;
        return taken;
    }
    return fault_;
}

Result<std::unique_ptr<PartWriter>> FaultingPartStore::begin_part(std::string_view upload_id,
                                                                  std::int64_t part_number) {
    // Taken before the inner store is asked, so a begin_part() that fails there uses up one fault
    // too.
    const PartFault fault = take_fault();
    auto inner = TRY(inner_.begin_part(upload_id, part_number));
    if (fault == PartFault::None) return inner;
    return std::unique_ptr<PartWriter>(new FaultingPartWriter(std::move(inner), fault));
}

}  // namespace pw::service
