// The kill test's child: saves the numbered documents from the given number
// on, every fourth as a checkpoint, and reports each on its standard output
// before ("B n") and after it was acknowledged ("A n"), until it is killed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kill_documents.h"
#include "support/killed_child.h"
#include "storage/local_store.h"
#include "storage/workspace_storage.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto store = pw::open_local_store(argv[1]);
    if (!store) {
        pw::testing::report_line("E open " + store.error().text);
        return 3;
    }
    for (std::uint64_t n = std::stoull(argv[2]);; ++n) {
        const pw::Json document = pw::testing::kill_document(n);
        pw::testing::report_line("B " + std::to_string(n));
        auto saved = n % 4 == 0 ? pw::checkpoint_local_workspace(**store, document)
                                : pw::save_local_workspace(**store, document, pw::SnapshotRule::OncePerMinute);
        if (!saved) {
            pw::testing::report_line("E " + std::to_string(n) + " " + saved.error().text);
            return 3;
        }
        pw::testing::report_line("A " + std::to_string(n));
    }
}
