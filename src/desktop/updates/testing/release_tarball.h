/*
 * Builds xz-compressed tar files on disk for tests. The small factory functions fill Entry values,
 * which write_tarball turns into libarchive entries in list order; write_tarball_announcing lays
 * out a header by hand and uses libarchive just to compress it. Both writers use ASSERT_EQ, which
 * returns from the function on failure, so they must return void, and their caller goes on running
 * after a failed one.
 */
#pragma once
// Tarballs for the update tests, written with libarchive: release folders,
// hostile entries, and a bare header that announces any size.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace pw::testing::tarball {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    mode_t type = AE_IFREG;
    mode_t mode = 0755;
    std::string content;
    std::string link;  // symlink target, or hard link source
    // A hard link keeps the regular file type, so this flag is what tells it from a file.
    bool hard_link = false;
};

inline Entry file(std::string name, std::string content, mode_t mode = 0644) {
    return Entry{std::move(name), AE_IFREG, mode, std::move(content), "", false};
}
inline Entry folder(std::string name) { return Entry{std::move(name), AE_IFDIR, 0755, "", "", false}; }
inline Entry special(std::string name, mode_t type) { return Entry{std::move(name), type, 0644, "", "", false}; }
inline Entry symlink_to(std::string name, std::string target) {
    return Entry{std::move(name), AE_IFLNK, 0777, "", std::move(target), false};
}
inline Entry hard_link_to(std::string name, std::string target) {
    return Entry{std::move(name), AE_IFREG, 0755, "", std::move(target), true};
}

// The tag goes into the content of both programs, so trees made from two tags can be told apart.
inline std::vector<Entry> release_entries(std::string_view tag) {
    return {file("plumweft", "launcher " + std::string(tag), 0755), file("plumweft-app", "program " + std::string(tag), 0755),
            folder("share"), file("share/notes.txt", "notes")};
}

inline void write_tarball(const fs::path& path, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_xz(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        if (e.hard_link) archive_entry_set_hardlink(entry, e.link.c_str());
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        // Only regular files announce a length. The factories give the other kinds empty content,
        // so no data is written for them either.
        archive_entry_set_size(entry, e.type == AE_IFREG && !e.hard_link ? la_int64_t(e.content.size()) : 0);
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (!e.content.empty() && !e.hard_link) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// One ustar header that announces `size` bytes, followed by a little data:
// the reader must refuse it from the header alone.
inline void write_tarball_announcing(const fs::path& path, std::uint64_t size) {
    std::string header(512, '\0');
    auto put = [&](size_t at, std::string_view text) { std::memcpy(header.data() + at, text.data(), text.size()); };
    put(0, "plumweft-app");
    put(100, "0000755");
    put(108, "0000000");
    put(116, "0000000");
    char octal[13];
    // Eleven octal digits and a NUL fill the 12-byte field up to offset 136; 1024 becomes
    // 00000002000.
    std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
    put(124, octal);
    put(136, "00000000000");
    put(156, "0");
    // The literal is split so that "\0" is not read together with the zeros as one octal escape,
    // and the length is given because the text holds a NUL.
    put(257, std::string_view("ustar\0" "00", 8));
    // The checksum is defined over the header with its own eight bytes as spaces, so they are
    // filled before the sum is taken.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    char check[8];
    std::snprintf(check, sizeof check, "%06o", sum);
    // Seven bytes are the six digits and the NUL; the eighth stays a space.
    put(148, std::string_view(check, 7));
    const std::string body = header + std::string(4096, '\0');

    archive* a = archive_write_new();
    archive_write_add_filter_xz(a);
    // The raw format passes the bytes through without a header of its own, so the reader meets the
    // one built above.
    archive_write_set_format_raw(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_write_header(a, entry);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace pw::testing::tarball
