#pragma once
// A stand-in program for launch tests: a shell script, at whatever path the
// test picks, that writes the arguments it was started with (its own path
// first) to a file, one per line.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace pw::testing {

class ArgvRecorder {
public:
    ArgvRecorder(const std::filesystem::path& program, const std::filesystem::path& out)
        : program_(program), out_(out) {
        std::filesystem::create_directories(program.parent_path());
        write_file_text(program, "#!/bin/sh\n"
                                 "out='" + out.string() + "'\n"
                                 ": > \"$out.tmp\"\n"
                                 "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                 "mv \"$out.tmp\" \"$out\"\n");
        ::chmod(program.c_str(), 0755);
    }

    const std::filesystem::path& program() const { return program_; }

    // The recorded arguments, once the program has run (waits a while).
    std::optional<std::vector<std::string>> wait() const {
        for (int i = 0; i < 200 && !std::filesystem::exists(out_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!std::filesystem::exists(out_)) return std::nullopt;
        std::vector<std::string> lines;
        std::string text = read_file_text(out_);
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

private:
    std::filesystem::path program_;
    std::filesystem::path out_;
};

}  // namespace pw::testing
