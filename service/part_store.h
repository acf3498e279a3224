#pragma once
// Where the bytes of upload parts lie: one file per part, named by its part
// number and SHA-256 inside a folder per upload. A part is written under a
// temporary name while it is hashed, and only a part whose digest is the one
// announced is flushed to the disk and renamed into place, so a part file is
// always whole and its name tells what it holds. Replacing a part writes a
// new file beside the old one; the old one is removed once the records name
// the new one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/random.h"
#include "core/result.h"
#include "core/sha256.h"
#include "core/unique_fd.h"

namespace pw::service {

struct StoredPart {
    std::string upload_id;  // a UUID the service made: safe as a file name
    std::int64_t part_number = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// One part being written. Destroyed before finish() succeeded, it removes
// its temporary file: nothing of it is visible.
class PartWriter {
public:
    virtual ~PartWriter() = default;
    // Errors: "503 storage_full" (no space left), "503 storage_failed".
    virtual Result<void> write(std::string_view bytes) = 0;
    // The bytes' digest must be `expected` ("422 digest_mismatch", and
    // nothing is kept); then the file is flushed and renamed into place.
    virtual Result<StoredPart> finish(std::string_view expected) = 0;
};

// What lies in the store, for audits.
struct PartInventory {
    std::vector<StoredPart> parts;
    std::vector<std::string> temporaries;  // names of unfinished writes
};

class PartStore {
public:
    virtual ~PartStore() = default;
    virtual Result<std::unique_ptr<PartWriter>> begin_part(std::string_view upload_id, std::int64_t part_number) = 0;
    // The part's file opened for reading ("404 part_missing" when absent).
    virtual Result<UniqueFd> open_part(const StoredPart& part) = 0;
    virtual Result<void> remove_part(const StoredPart& part) = 0;
    // Every file of the upload.
    virtual Result<void> remove_upload(std::string_view upload_id) = 0;
    virtual Result<PartInventory> inventory() = 0;
};

// The default: files under a folder of the data folder.
class FilePartStore final : public PartStore {
public:
    // Creates the folder (mode 0700) when missing.
    static Result<std::unique_ptr<FilePartStore>> open(std::filesystem::path root, RandomSource& random);

    Result<std::unique_ptr<PartWriter>> begin_part(std::string_view upload_id, std::int64_t part_number) override;
    Result<UniqueFd> open_part(const StoredPart& part) override;
    Result<void> remove_part(const StoredPart& part) override;
    Result<void> remove_upload(std::string_view upload_id) override;
    Result<PartInventory> inventory() override;

    // Removes every file (test control's reset).
    Result<void> clear();
    // At start-up: removes what an interrupted run left, the temporary files
    // of unfinished writes and every part file not named in `kept`
    // ("<uploadId>/<n>-<sha256>": replaced parts, uploads given up).
    Result<void> remove_leftovers(const std::vector<std::string>& kept);

private:
    FilePartStore(std::filesystem::path root, RandomSource& random) : root_(std::move(root)), random_(random) {}
    std::filesystem::path root_;
    RandomSource& random_;
};

// A store that fails on command, for the tests of a full disk and of a
// failed rename: the failure comes where the real one would, and the part
// stays invisible.
enum class PartFault { None, NoSpace, RenameFails };

class FaultingPartStore final : public PartStore {
public:
    explicit FaultingPartStore(PartStore& inner) : inner_(inner) {}

    // The next `times` part writes fail so.
    void set_fault(PartFault fault, int times);
    // The fault a new write takes on, counted down.
    PartFault take_fault();

    Result<std::unique_ptr<PartWriter>> begin_part(std::string_view upload_id, std::int64_t part_number) override;
    Result<UniqueFd> open_part(const StoredPart& part) override { return inner_.open_part(part); }
    Result<void> remove_part(const StoredPart& part) override { return inner_.remove_part(part); }
    Result<void> remove_upload(std::string_view upload_id) override { return inner_.remove_upload(upload_id); }
    Result<PartInventory> inventory() override { return inner_.inventory(); }

private:
    PartStore& inner_;
    std::mutex mutex_;
    PartFault fault_ = PartFault::None;
    int times_ = 0;
};

}  // namespace pw::service
