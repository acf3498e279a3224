// The part files on a real folder: a part appears only whole and only with
// the digest it was announced with; unfinished or failed writes leave
// nothing; the start-up tidy keeps exactly what the records list.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "service/part_store.h"
#include "support/temp_dir.h"

namespace pw::service {
namespace {

namespace fs = std::filesystem;
const std::string kUpload = "2d1c0b0a-9f8e-4d7c-8b6a-5a4b3c2d1e0f";

// Counts regular files at any depth, so an upload folder left empty does not show up here. If the
// folder cannot be opened, the error_code overload yields the end iterator and the count is 0.
std::size_t entries(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
        n += it->is_regular_file();
    }
    return n;
}

// Turns a failure to open into text such as "<404 part_missing>", so one comparison covers both
// content and errors. One read of at most 64 bytes is enough for the short parts used here.
std::string read_all(PartStore& store, const StoredPart& part) {
    auto fd = store.open_part(part);
    if (!fd) return "<" + fd.error().text + ">";
    std::string out(64, '\0');
    const ssize_t got = ::read(fd->get(), out.data(), out.size());
    // read() gives -1 on failure; without the clamp to 0 the cast would make that an enormous
    // size.
    out.resize(std::size_t(std::max<ssize_t>(got, 0)));
    return out;
}

class PartStoreTest : public ::testing::Test {
protected:
    void SetUp() override { store_ = std::move(*FilePartStore::open(dir_ / "parts", system_random())); }

    // Sends the bytes in two pieces to show that a part may arrive split. The bytes must number at
    // least 3, or substr(3) throws; "old" just fits and makes the second piece empty.
    Result<StoredPart> store_part(PartStore& store, std::int64_t n, const std::string& bytes,
                                  const std::string& digest) {
        auto writer = TRY(store.begin_part(kUpload, n));
        TRY(writer->write(bytes.substr(0, 3)));
        TRY(writer->write(bytes.substr(3)));
        return writer->finish(digest);
    }

    testing::TempDir dir_;
    std::unique_ptr<FilePartStore> store_;
};

TEST_F(PartStoreTest, APartAppearsOnlyWholeAndWithItsDigest) {
    const auto stored = store_part(*store_, 1, "hello part", sha256_hex("hello part"));
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(stored->sha256, sha256_hex("hello part"));
    EXPECT_EQ(read_all(*store_, *stored), "hello part");

    const auto wrong = store_part(*store_, 2, "other bytes", sha256_hex("something else"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text, "422 digest_mismatch");
    {
        // The writer goes out of scope without finish(), as when a request breaks off halfway.
        auto abandoned = store_->begin_part(kUpload, 3);
        ASSERT_TRUE(abandoned);
        ASSERT_TRUE((*abandoned)->write("half a part"));
    }
    const auto inventory = store_->inventory();
    ASSERT_TRUE(inventory);
    ASSERT_EQ(inventory->parts.size(), 1u);
    EXPECT_EQ(inventory->parts[0].part_number, 1);
    EXPECT_TRUE(inventory->temporaries.empty());
    // Asks for the digest of the bytes really sent, so a file kept under its true digest would be
    // found.
    EXPECT_EQ(read_all(*store_, {kUpload, 2, sha256_hex("other bytes")}), "<404 part_missing>");
}

TEST_F(PartStoreTest, AFullDiskOrAFailedRenameLeavesNoPart) {
    FaultingPartStore faulting(*store_);
    for (PartFault fault : {PartFault::NoSpace, PartFault::RenameFails}) {
        faulting.set_fault(fault, 1);
        const auto failed = store_part(faulting, 1, "some bytes", sha256_hex("some bytes"));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text, fault == PartFault::NoSpace ? "503 storage_full" : "503 storage_failed");
        EXPECT_EQ(entries(dir_ / "parts"), 0u);
    }
    // Sends the same part with no new set_fault(), so this also shows that the failed tries do not
    // block a later one.
    EXPECT_TRUE(store_part(faulting, 1, "some bytes", sha256_hex("some bytes"))) << "the fault was used up";
}

TEST_F(PartStoreTest, TheStartUpTidyKeepsOnlyListedParts) {
    const auto kept = store_part(*store_, 1, "kept", sha256_hex("kept"));
    const auto replaced = store_part(*store_, 2, "old", sha256_hex("old"));
    ASSERT_TRUE(kept && replaced);
    std::ofstream(dir_ / "parts" / kUpload / ".tmp-3-0011223344556677") << "interrupted";
    fs::create_directories(dir_ / "parts" / "0a0b0c0d-1e1f-4a2b-8c3d-4e5f6a7b8c9d");
    std::ofstream(dir_ / "parts" / "0a0b0c0d-1e1f-4a2b-8c3d-4e5f6a7b8c9d" / ("1-" + sha256_hex("gone"))) << "gone";

    // Names only part 1. Part 2 was stored properly but is not listed, so it must go like the
    // planted temporary file and the unknown upload's part.
    ASSERT_TRUE(store_->remove_leftovers({kUpload + "/1-" + sha256_hex("kept")}));
    EXPECT_EQ(entries(dir_ / "parts"), 1u);
    EXPECT_EQ(read_all(*store_, *kept), "kept");
    // entries() sees no folders, so the emptied folder needs its own check.
    EXPECT_FALSE(fs::exists(dir_ / "parts" / "0a0b0c0d-1e1f-4a2b-8c3d-4e5f6a7b8c9d"));
}

}  // namespace
}  // namespace pw::service
