/*
 * Tests what the command line is turned into and whether the mailbox prints what it delivers. The
 * option tests parse argument lists in memory and read the resulting fields. The mailbox test
 * delivers the same message to two mailboxes in a temporary folder, one silent and one echoing,
 * and checks what reached standard error.
 */
#include "service/options.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/random.h"
#include "service/mailbox.h"
#include "support/temp_dir.h"

namespace pw::service {
namespace {

Result<ServiceOptions> parse(std::vector<const char*> args) { return parse_options(args); }

TEST(ServiceOptions, HelpIsAnsweredWhateverElseIsThere) {
    // In the last list a plain left-to-right reading would take --help as the value of --bogus;
    // the separate pass for help comes first.
    for (const auto& args : {std::vector<const char*>{"--help"}, {"-h"}, {"--data-dir", "/x", "--help"},
                             {"--bogus", "--help"}}) {
        auto options = parse(args);
        ASSERT_TRUE(options) << options.error().text;
        EXPECT_TRUE(options->help);
    }
    EXPECT_NE(service_usage().find("--print-mail"), std::string_view::npos);
    EXPECT_NE(service_usage().find("mailbox/"), std::string_view::npos);
}

TEST(ServiceOptions, PrintMailIsOffUnlessAskedFor) {
    auto plain = parse({"--data-dir", "/x"});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->print_mail);
    EXPECT_FALSE(plain->help);
    auto printing = parse({"--print-mail", "--data-dir", "/x", "--https-port", "0"});
    ASSERT_TRUE(printing);
    EXPECT_TRUE(printing->print_mail);
    EXPECT_EQ(printing->https_port, 0);
    EXPECT_FALSE(parse({"--print-mail"}));  // still no data folder
}

TEST(ServiceMailbox, EchoesEachDeliveredMessageOnlyWhenAsked) {
    const MailMessage message{"ada@example.com", "sign_in", "123456", 1700000000};
    pw::testing::TempDir dir;
    {
        Mailbox quiet(dir / "quiet", system_random());
        ::testing::internal::CaptureStderr();
        // deliver() is called directly, not post(), so the capture does not depend on when the
        // outbox thread runs.
        ASSERT_TRUE(quiet.deliver(message));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    Mailbox echoing(dir / "echo", system_random(), MailEcho::StandardError);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(echoing.deliver(message));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Stops at the slash, as the test does not know the file's name.
    EXPECT_NE(printed.find("mail delivered to " + (dir / "echo").string() + "/"), std::string::npos) << printed;
    EXPECT_NE(printed.find("To: ada@example.com\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Your Plumweft code is 123456."), std::string::npos) << printed;
    auto kept = echoing.messages_to("ada@example.com");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 1u);
}

}  // namespace
}  // namespace pw::service
