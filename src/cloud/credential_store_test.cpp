/*
 * Runs the credential functions against an in-process fake store, without the platform's secret
 * service. The tests pin the exact entry name, the limits on a secret's text and the single error
 * text that callers see. Entries are planted or inspected directly in the fake, so reading and
 * storing are each tested without relying on the other.
 */
#include "cloud/credential_store.h"

#include <gtest/gtest.h>

#include "cloud/identifiers.h"
#include "cloud/testing/fake_credential_store.h"

namespace pw {
namespace {

using testing::FakeCredentialStore;
using Op = FakeCredentialStore::Op;

constexpr const char* kDevice = "5d41402a-bc4b-4a76-b971-9d911017c592";

// Dereferenced without a check, so the literal must stay an id that check_account_id accepts.
CheckedAccount account() { return *check_account_id("account_0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f"); }

TEST(CredentialEntryName, ServiceAndUserNameTheSessionsEntry) {
    const auto name = credential_entry_name(account(), kDevice);
    EXPECT_EQ(name.service, "com.plumweft.cloud.v1.production");
    EXPECT_EQ(name.user, std::string("account_0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f:") + kDevice);
}

TEST(ReadCredential, MissingEntryIsNoneAndPrintableAsciiIsTheSecret) {
    FakeCredentialStore store;
    auto none = read_credential(store, account(), kDevice);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // Sits on two limits at once: the greatest length, 2048, and the highest byte allowed, '~'
    // (0x7E).
    store.put(credential_entry_name(account(), kDevice), std::string(2048, '~'));
    auto secret = read_credential(store, account(), kDevice);
    ASSERT_TRUE(secret && secret->has_value());
    EXPECT_EQ((*secret)->size(), 2048u);
}

TEST(ReadCredential, MalformedSecretsAndStoreFailuresAreUnavailable) {
    // In order: empty, one byte too long, a space (0x20, just below the range), a tab, bytes above
    // 0x7E, and an embedded NUL, which the explicit length 5 keeps in the string.
    for (std::string bad : {std::string(), std::string(2049, 'a'), std::string("has space"),
                            std::string("tab\there"), std::string("caf\xC3\xA9"), std::string("nul\0x", 5)}) {
        FakeCredentialStore store;
        store.put(credential_entry_name(account(), kDevice), bad);
        auto read = read_credential(store, account(), kDevice);
        ASSERT_FALSE(read) << bad;
        EXPECT_EQ(read.error().text, "cloud_credential_unavailable");
    }
    // This store is empty, so without the forced failure the read would succeed with nullopt.
    FakeCredentialStore failing;
    failing.fail(Op::Read);
    EXPECT_EQ(read_credential(failing, account(), kDevice).error().text, "cloud_credential_unavailable");
}

TEST(StoreAndDeleteCredential, RoundTripAndMissingDeleteSucceeds) {
    FakeCredentialStore store;
    ASSERT_TRUE(store_credential(store, account(), kDevice, "secret-1"));
    EXPECT_EQ(store.secret_of(credential_entry_name(account(), kDevice)), "secret-1");
    ASSERT_TRUE(delete_credential(store, account(), kDevice));
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(delete_credential(store, account(), kDevice));

    store.fail(Op::Store);
    EXPECT_EQ(store_credential(store, account(), kDevice, "x").error().text, "cloud_credential_unavailable");
    // Both deletes below must fail, so the failure set here has to outlast one call.
    store.fail(Op::Remove, -1);
    EXPECT_EQ(delete_credential(store, account(), kDevice).error().text, "cloud_credential_unavailable");
    EXPECT_EQ(delete_credential(store, account(), kDevice).error().text, "cloud_credential_unavailable");
}

}  // namespace
}  // namespace pw
