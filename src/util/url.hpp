#pragma once
// The two pieces of mail-link handling that are plain text work: encoding a field's value, and
// the filter every mailto: link passes before it reaches the desktop's mail handler.
#include <string>
#include <string_view>

namespace korvane::util {

// Returns the text with every UTF-8 byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" written as
// "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// Returns a mailto: link as it may be handed to the mail handler: the address and only its
// subject, body, cc and bcc fields (names in any case, kept as written); a field such as attach=
// is dropped, and so is a fragment. Any other address comes back unchanged.
std::string mailto_for_handler(std::string_view url);

}  // namespace korvane::util
