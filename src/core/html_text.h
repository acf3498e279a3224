#pragma once
// Text placed into HTML that the program writes itself (result and sign-in
// pages): safe inside element content and inside quoted attribute values.

#include <string>
#include <string_view>

namespace pw {

std::string escape_html(std::string_view text);

}  // namespace pw
