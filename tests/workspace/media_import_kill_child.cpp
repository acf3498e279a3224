// The import kill test's child: from the given batch number on, writes the
// batch's chosen files and imports them into the media folder in one
// import_files batch, reporting each batch before ("B n") and after it
// answered ("A n"), until it is killed.

#include <filesystem>
#include <string>
#include <vector>

#include "assets/media_files.h"
#include "support/killed_child.h"
#include "media_import_kill_files.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path media = folder / "assets";
    for (std::uint64_t n = std::stoull(argv[2]);; ++n) {
        const std::filesystem::path chosen = folder / "chosen" / std::to_string(n);
        std::filesystem::create_directories(chosen);
        std::vector<std::string> paths;
        for (int k = 0; k < pw::testing::kImportKillBatchFiles; ++k) {
            const auto path = chosen / ("file-" + std::to_string(k) + ".mp4");
            pw::testing::write_file_text(path, pw::testing::import_kill_file(n, k));
            paths.push_back(path.string());
        }
        pw::testing::report_line("B " + std::to_string(n));
        auto imported = pw::import_media_files(paths, media);
        if (!imported) {
            pw::testing::report_line("E " + std::to_string(n) + " " + imported.error().text);
            return 3;
        }
        pw::testing::report_line("A " + std::to_string(n));
        std::filesystem::remove_all(chosen);
    }
}
