// The native half of bench/bridge/bridge_bench.mjs:
//   bridge_bench_helper workspace <bytes> <out file>
//     writes a realistic mixed workspace of about <bytes> as JSON text;
//   bridge_bench_helper bare-writer <text file>
//     for each line read from its input, writes that text into a bare SQLite
//     table in the mode the local store uses (WAL, synchronous FULL, one
//     transaction per write), each time with one byte changed so every write
//     stores, and prints the milliseconds it took on a line of its own; the
//     bench interleaves these writes with the saves, so both meet the same
//     load on the disk.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "core/sqlite_db.h"
#include "storage/testing/mixed_workspace.h"
#include "support/temp_dir.h"

namespace {

int write_workspace(std::size_t bytes, const char* out) {
    std::ofstream file(out, std::ios::binary);
    file << pw::testing::mixed_workspace_text(bytes, 1);
    return file ? 0 : 1;
}

int bare_writer(const char* in) {
    std::ifstream file(in, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.empty()) return 1;
    pw::testing::TempDir dir;
    auto db = pw::sqlite_open(dir / "bare.sqlite3", {});
    if (!db || !pw::sqlite_exec(db->get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                           "CREATE TABLE t (id INTEGER PRIMARY KEY, data TEXT NOT NULL)")) {
        return 1;
    }
    std::string line;
    for (int round = 0; std::getline(std::cin, line); ++round) {
        text[text.size() / 2] = static_cast<char>('a' + round % 26);
        const auto start = std::chrono::steady_clock::now();
        auto statement = pw::Statement::prepare(
            db->get(), "INSERT INTO t(id,data) VALUES(1,?1) ON CONFLICT(id) DO UPDATE SET data=excluded.data");
        if (!statement || !statement->bind(1, text) || !statement->step()) return 1;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f\n", ms);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "workspace" && argc == 4) return write_workspace(std::stoul(argv[2]), argv[3]);
    if (mode == "bare-writer" && argc == 3) return bare_writer(argv[2]);
    std::fprintf(stderr, "usage: bridge_bench_helper workspace <bytes> <out> | bare-writer <file>\n");
    return 2;
}
