#pragma once
// In-memory Autostart for tests; each operation can be made to fail, and the
// calls are counted so a test can tell "not asked" from "asked and off".

#include <string>

#include "host/autostart.h"

namespace pw::testing {

class FakeAutostart final : public Autostart {
public:
    bool enabled = false;
    std::string fail_enable;  // non-empty: enable() fails with this text
    std::string fail_disable;
    std::string fail_query;
    int enable_calls = 0;
    int disable_calls = 0;
    int query_calls = 0;

    Result<void> enable() override {
        ++enable_calls;
        if (!fail_enable.empty()) return pw::fail(fail_enable);
        enabled = true;
        return {};
    }
    Result<void> disable() override {
        ++disable_calls;
        if (!fail_disable.empty()) return pw::fail(fail_disable);
        enabled = false;
        return {};
    }
    Result<bool> is_enabled() override {
        ++query_calls;
        if (!fail_query.empty()) return pw::fail(fail_query);
        return enabled;
    }
};

}  // namespace pw::testing
