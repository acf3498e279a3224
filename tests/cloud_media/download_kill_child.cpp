// The download kill test's child: downloads the session's asset into the
// account media folder, reporting "B 1" before and "A 1" after the answer,
// then waits to be killed. Its own failure is "E text".

#include <unistd.h>

#include "cloud/asset_download.h"
#include "cloud_media/download_kill_session.h"
#include "support/killed_child.h"

using pw::testing::report_line;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const auto session = pw::testing::read_kill_session(argv[2]);
    if (!session) {
        report_line("E unreadable session file");
        return 3;
    }
    auto context = pw::testing::kill_context(argv[1], *session);
    if (!context) {
        report_line("E context " + context.error().text);
        return 3;
    }
    report_line("B 1");
    auto answer = pw::cloud_asset_download(**context, pw::testing::kKillGeneration, pw::testing::kKillLocalAsset,
                                           session->asset);
    if (!answer) {
        report_line("E download " + answer.error().text);
        return 3;
    }
    report_line("A 1");
    for (;;) ::pause();
}
