// The zip reader and the package import on arbitrary bytes written to a
// temporary file: no crash, no leak, and never a file left in the media
// folder after a refused import.

#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/canvas_package.h"

namespace {

namespace fs = std::filesystem;

// Made once per process and reused by each input. The media folder starts empty, which the check
// after a refused import relies on.
struct Folders {
    fs::path root;
    fs::path package;
    fs::path media;
    Folders() {
        std::string pattern = (fs::temp_directory_path() / "pw-zip-fuzz-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so root can only be taken from
        // pattern afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        package = root / "input.pweft";
        media = root / "assets";
        fs::create_directory(media);
    }
};

void read_every_entry(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    auto archive = pw::ZipArchive::open(fd);
    // The declared count is tested before read_directory, so an archive that claims too many
    // entries never has its directory read.
    if (archive && archive->declared_entries() <= pw::kMaxPackageEntries && archive->read_directory()) {
        char buffer[4096];
        for (std::size_t i = 0; i < archive->size(); ++i) {
            auto reader = archive->open_entry(i);
            if (!reader) continue;
            std::uint64_t total = 0;
            while (true) {
                auto got = reader->read(buffer);
                if (!got || *got == 0) break;
                total += *got;
                // The running total is compared after each piece, so even one byte past the
                // declared size ends the run as a finding.
                if (total > archive->entry(i).size) std::abort();
            }
        }
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folders folders;
    {
        std::ofstream out(folders.package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    read_every_entry(folders.package);
    pw::PackageIo io;
    // A fixed answer of 2^40 bytes (1 TiB) keeps the real disk's free space from deciding the
    // outcome, so an input behaves alike on different machines.
    io.free_space = [](const fs::path&) -> pw::Result<std::uint64_t> { return std::uint64_t{1} << 40; };
    auto canvas = pw::read_canvas_package(folders.package, folders.media, io);
    if (!canvas && !fs::is_empty(folders.media)) std::abort();
    // Files from an accepted import go too; left behind, they would make the next refused input
    // look like the culprit.
    for (const auto& entry : fs::directory_iterator(folders.media)) fs::remove(entry.path());
    return 0;
}
