/*
 * Gives a test its own scratch folder plus whole-file reads and writes, both in binary mode so
 * that bytes pass unchanged.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the test is done.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace pw::testing {

class TempDir {
public:
    // mkdtemp rewrites the X's in place, so pattern holds the real folder name only after the
    // call.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pw-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file_text(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary stream closes at the end of this statement, so a read that follows sees the
    // bytes.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace pw::testing
