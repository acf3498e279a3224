// Our zip writer and reader against each other and against Info-ZIP's
// unzip and zipinfo: the fixed entry form, the CRC patched into the local
// header, zip64 end records for a count past 65,534, and an entry reader that
// never hands out more than its declared size.

#include "assets/zip_reader.h"
#include "assets/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "support/file_fault_switch.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Written {
    std::string name;
    std::string data;
};

// The ASSERT macros return from this helper only, so after a failure here the calling test still
// runs on.
void write_archive(const fs::path& path, const std::vector<Written>& entries) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    ZipWriter zip(fd.get());
    for (const Written& entry : entries) {
        ASSERT_TRUE(zip.begin_entry(entry.name, entry.data.size()));
        // In two pieces, so the CRC runs over both.
        const std::size_t half = entry.data.size() / 2;
        // One byte of data splits into 0 and 1 bytes, and empty data into two empty writes, so the
        // uneven and empty cases pass through write as well.
        ASSERT_TRUE(zip.write(std::string_view(entry.data).substr(0, half)));
        ASSERT_TRUE(zip.write(std::string_view(entry.data).substr(half)));
        ASSERT_TRUE(zip.end_entry());
    }
    ASSERT_TRUE(zip.finish());
}

// Collects an entry in reads of at most piece bytes. The loop must run until a read gives 0,
// because that last read is where the length and CRC-32 are confirmed; stopping once the expected
// bytes had arrived would skip the check. With the default of 7, an entry of 100,000 bytes takes
// at least 14,286 reads. A failure to open is reported as a Data fault so that callers handle one
// error type.
ZipReadResult<std::string> read_whole(const ZipArchive& archive, std::size_t index, std::size_t piece = 7) {
    auto reader = archive.open_entry(index);
    if (!reader) return tl::unexpected(ZipReadError{ZipReadFault::Data, reader.error().text});
    std::string out;
    std::string buffer(piece, '\0');
    while (true) {
        auto got = reader->read(buffer);
        if (!got) return tl::unexpected(got.error());
        if (*got == 0) return out;
        out.append(buffer.data(), *got);
    }
}

// The exit status of a shell command, its output dropped.
int run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Returns what the command printed, and an empty string when the pipe cannot be opened. The exit
// status is dropped, so callers must judge by the text.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TEST(ZipWriter, WritesStoredEntriesThatOurReaderAndInfoZipAccept) {
    TempDir dir;
    const fs::path path = dir / "out.zip";
    const std::vector<Written> entries = {
        {"project.json", "{\"a\": 1}"}, {"assets/b.png", std::string(100'000, 'b')}, {"assets/名.png", "x"}};
    write_archive(path, entries);

    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto archive = ZipArchive::open(fd.get());
    ASSERT_TRUE(archive) << archive.error().text;
    ASSERT_TRUE(archive->read_directory());
    ASSERT_EQ(archive->size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = archive->entry(i);
        EXPECT_EQ(entry.name, entries[i].name);
        EXPECT_EQ(entry.method, kZipStored);
        // The flag for UTF-8 names, which the writer sets on each entry, including those with
        // plain ASCII names.
        EXPECT_EQ(entry.flags, 0x0800);
        EXPECT_EQ(entry.unix_mode(), 0100644u);
        // No entry here has empty data, so the empty fallback for a failed read cannot pass as a
        // match.
        EXPECT_EQ(read_whole(*archive, i).value_or(""), entries[i].data);
    }
    EXPECT_EQ(archive->find("assets/b.png"), 1u);
    EXPECT_FALSE(archive->find("assets/c.png"));

    EXPECT_EQ(run_quietly("unzip -t " + path.string()), 0);
    const std::string listing = command_output("zipinfo " + path.string());
    EXPECT_NE(listing.find("-rw-r--r--"), std::string::npos) << listing;
    // How zipinfo prints the fixed DOS date and time that the writer stores.
    EXPECT_NE(listing.find("80-Jan-01 00:00"), std::string::npos) << listing;
    EXPECT_NE(listing.find("stor"), std::string::npos) << listing;
}

TEST(ZipWriter, TheSameEntriesGiveTheSameBytes) {
    TempDir dir;
    const std::vector<Written> entries = {{"project.json", "{}"}, {"assets/a.png", "abc"}};
    write_archive(dir / "1.zip", entries);
    write_archive(dir / "2.zip", entries);
    EXPECT_EQ(testing::read_file_text(dir / "1.zip"), testing::read_file_text(dir / "2.zip"));
}

TEST(ZipWriter, ACountPast65534TakesZip64EndRecordsBothWays) {
    TempDir dir;
    const fs::path path = dir / "many.zip";
    std::vector<Written> entries;
    // 65,536 does not fit in a 16-bit count, whose largest value is 65,535. Only indexes divisible
    // by 1000 carry a byte, the others being empty, which keeps the archive small while still
    // giving the read below something to find.
    for (int i = 0; i < 65'536; ++i) entries.push_back({"e" + std::to_string(i), i % 1000 == 0 ? "z" : ""});
    write_archive(path, entries);
    const std::string bytes = testing::read_file_text(path);
    // The zip64 end record's signature 0x06064b50, written low byte first, is the bytes 50 4B 06
    // 06; the locator's 0x07064b50 ends in 06 07.
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos);

    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto archive = ZipArchive::open(fd.get());
    ASSERT_TRUE(archive) << archive.error().text;
    // This count comes from the end records alone, so it is tested before the directory is read.
    EXPECT_EQ(archive->declared_entries(), 65'536u);
    ASSERT_TRUE(archive->read_directory());
    // Entry 65,000 is a multiple of 1000 and so holds "z". The fallback "?" differs from both
    // possible contents, so a failed read shows up.
    EXPECT_EQ(read_whole(*archive, 65'000).value_or("?"), "z");
    EXPECT_EQ(run_quietly("unzip -tq " + path.string()), 0);
}

TEST(ZipWriter, AFailedWriteAnswersTheSystemsTextAndAWrongSizeIsRefused) {
    TempDir dir;
    UniqueFd fd(::open((dir / "out.zip").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    testing::FileFaultSwitch faults;
    ZipWriter zip(fd.get(), faults.hook());
    ASSERT_TRUE(zip.begin_entry("a", 3));
    // The fault hits the data write only, since the local header was already written by
    // begin_entry.
    faults.fail(ReplaceStep::Write, ENOSPC);
    EXPECT_EQ(zip.write("abc").error().text, "No space left on device (os error 28)");
    faults.clear();
    // The failed write counted nothing, because the writer adds to the size only after the bytes
    // are down. These two bytes therefore make the total 2 against the declared 3, which end_entry
    // refuses.
    ASSERT_TRUE(zip.write("ab"));
    EXPECT_EQ(zip.end_entry().error().text, "entry size differs from its header");
}

TEST(ZipEntryReader, StopsAtTheDeclaredSizeAndChecksTheCrcAtTheEnd) {
    TempDir dir;
    const fs::path path = dir / "a.zip";
    write_archive(path, {{"a", "0123456789"}});
    std::string bytes = testing::read_file_text(path);
    // Replaces the archive with the given bytes and reads its first entry. The archive only
    // borrows the descriptor, so the whole read has to finish inside the lambda, before fd closes.
    const auto open_read = [&](const std::string& content) {
        testing::write_file_text(path, content);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        auto archive = ZipArchive::open(fd.get());
        EXPECT_TRUE(archive && archive->read_directory());
        // Pieces of 4 do not divide the 10 bytes evenly, so the entry's end falls within a piece.
        return read_whole(*archive, 0, 4);
    };
    EXPECT_EQ(open_read(bytes).value_or(""), "0123456789");

    // One data byte changed: the CRC no longer matches.
    std::string changed = bytes;
    // The data starts after the 30 fixed bytes of the local header and the one-byte name, there
    // being no extra field. Offset 34 is thus the fourth data byte, and the flip turns '3' (0x33)
    // into '2' (0x32). Lengths stay the same, so only the CRC-32 can give the change away.
    changed[30 + 1 + 3] ^= 1;
    const auto crc = open_read(changed);
    ASSERT_FALSE(crc);
    EXPECT_EQ(crc.error().fault, ZipReadFault::Data);
    EXPECT_EQ(crc.error().text, "CRC-32 mismatch");
}

// 1 GiB of deflated zeros under a declared size of 1 MiB: the reader hands
// out the declared size at most and then refuses.
TEST(ZipEntryReader, ABombStopsAtItsDeclaredSize) {
    // Without the variable the path is taken from the current directory, so the test then has to
    // be started in the source root.
    const char* root = std::getenv("PLUMWEFT_SOURCE_DIR");
    const fs::path path = fs::path(root ? root : ".") / "testdata" / "packages" / "bomb.pweft";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << path;
    auto archive = ZipArchive::open(fd.get());
    ASSERT_TRUE(archive && archive->read_directory());
    const auto index = archive->find("assets/a.png");
    ASSERT_TRUE(index);
    auto reader = archive->open_entry(*index);
    ASSERT_TRUE(reader);
    std::string buffer(8192, '\0');
    std::uint64_t delivered = 0;
    // Declared outside the loop so that the final result survives it: the loop ends both on an
    // error and on a clean 0, and the checks below tell the two apart.
    ZipReadResult<std::size_t> got = 0;
    while ((got = reader->read(buffer)) && *got > 0) delivered += *got;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().fault, ZipReadFault::Size);
    EXPECT_EQ(got.error().text, "entry data longer than declared");
    // The total is exact, not just a limit: all 1,048,576 declared bytes, 128 buffers' worth, are
    // handed out before the refusal.
    EXPECT_EQ(delivered, 1u << 20);
}

TEST(ZipArchive, FindsTheEndRecordBehindTheLongestComment) {
    TempDir dir;
    const fs::path path = dir / "c.zip";
    write_archive(path, {{"a", "x"}});
    std::string bytes = testing::read_file_text(path);
    // Rebuilds the archive with a comment of length bytes while its end record claims declared
    // bytes. The writer ends its file with a two-byte comment length of zero, so cutting two bytes
    // removes just that field, and the two numbers can then be made to disagree.
    const auto with_comment = [&](std::size_t length, std::size_t declared) {
        std::string out = bytes.substr(0, bytes.size() - 2);
        // The length goes low byte first: 9 becomes 09 00 and 65,535 becomes FF FF.
        out.push_back(static_cast<char>(declared & 0xFF));
        out.push_back(static_cast<char>(declared >> 8));
        out.append(length, 'c');
        testing::write_file_text(path, out);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        auto archive = ZipArchive::open(fd.get());
        return archive ? std::string("ok") : archive.error().text;
    };
    // The largest length a 16-bit field can state. The end record has 22 fixed bytes, so here it
    // starts 65,557 bytes before the file's end.
    EXPECT_EQ(with_comment(65'535, 65'535), "ok");
    EXPECT_EQ(with_comment(0, 0), "ok");
    // A comment length that does not reach the file's end is no end record.
    EXPECT_EQ(with_comment(10, 9), "no end of central directory record");
}

}  // namespace
}  // namespace pw
