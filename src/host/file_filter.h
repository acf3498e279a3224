#pragma once
// File-chooser filters by extension. GTK matches a filter's glob with the
// case of the letters as written, where users expect Board.PWEFT and
// photo.JPG to show under the filters for pweft and jpg, as other systems'
// dialogs do.

#include <string>
#include <string_view>

namespace pw {

// The glob for names ending in "." and the extension, in any case of its
// ASCII letters: "jpg" gives "*.[jJ][pP][gG]". Other characters stay as they
// are.
std::string extension_pattern_any_case(std::string_view extension);

}  // namespace pw
