// The cloud kill test's child: runs calls from the given number on against
// the account's outbox in the data folder, and reports each before ("B n")
// and after it was answered ("A n"), until it is killed. A storage failure
// is reported as "E n text" and ends it.

#include <string>

#include "kill_calls.h"
#include "support/killed_child.h"

using pw::testing::report_line;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto outbox = pw::open_outbox_database(argv[1], pw::testing::kKillAccount);
    if (!outbox) {
        report_line("E open " + outbox.error().text);
        return 3;
    }
    for (std::uint64_t n = std::stoull(argv[2]);; ++n) {
        report_line("B " + std::to_string(n));
        const auto answered = pw::testing::kill_call(*outbox, n);
        if (!answered && answered.error() == pw::OutboxError::StorageFailed) {
            report_line("E " + std::to_string(n) + " " + std::string(pw::outbox_error_text(answered.error())));
            return 3;
        }
        report_line("A " + std::to_string(n));
    }
}
