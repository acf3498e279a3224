#pragma once
// What the built-in configuration and the embedded web table give the window
// host, in the host's own terms.

#include "app/app_config.h"
#include "host/gtk/gtk_host.h"
#include "web_assets/web_assets.h"

namespace pw {

MainWindowSettings main_window_settings(const MainWindowConfig& config);

// Serves the table's files under the page policy; the table must outlive
// the host.
PageSource embedded_pages(const WebAssetTable& table);

// The largest bodies the commands take: the byte imports' caps, raw or as
// a JSON array of numbers.
IpcBodyLimits bridge_body_limits();

}  // namespace pw
