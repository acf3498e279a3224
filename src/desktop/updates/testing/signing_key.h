#pragma once
// A minisign key made for one test by the minisign tool, and signatures by it.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/updates/minisign.h"
#include "support/temp_dir.h"

namespace pw::testing {

namespace fs = std::filesystem;

// A signing key made for this run by the minisign tool.
struct SigningKey {
    TempDir dir;
    SigningKey() {
        const std::string command = "minisign -G -W -p '" + (dir / "k.pub").string() + "' -s '" +
                                    (dir / "k.sec").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    MinisignKey key() const { return *parse_minisign_key_file(read_file_text(dir / "k.pub")); }
    std::string sign(const fs::path& file, const std::string& comment) const {
        const fs::path signature = dir / "out.minisig";
        const std::string command = "minisign -S -s '" + (dir / "k.sec").string() + "' -m '" + file.string() +
                                    "' -x '" + signature.string() + "' -t '" + comment + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::abort();
        return read_file_text(signature);
    }
};

}  // namespace pw::testing
