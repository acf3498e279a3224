#pragma once

#include "web_assets/web_assets.h"

// The table the test host's windows are served from.
const pw::WebAssetTable& test_host_web_assets();
