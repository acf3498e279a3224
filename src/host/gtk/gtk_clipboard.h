#pragma once
// The CLIPBOARD selection through GTK on the main loop.

#include <memory>

#include "host/clipboard.h"

namespace pw {

// Made on the main loop after GTK is up; lives until the loop has ended.
std::shared_ptr<Clipboard> make_gtk_clipboard();

// Hands the content to a clipboard manager, if one runs, so it outlives the
// program; called once the main loop has ended.
void store_gtk_clipboard();

}  // namespace pw
