#pragma once
// The program's icon, linked into the executable in each size it comes in.

#include "host/tray.h"

namespace pw {

TrayIconImages app_icon_images();

}  // namespace pw
