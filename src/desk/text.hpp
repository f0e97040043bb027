// UTF-8 and code points, as the key names, typing and saved names need them.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::desk {

// Invalid sequences become U+FFFD, one per bad byte.
std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);

// Unicode White_Space.
bool is_white_space(char32_t c);
std::u32string_view trim_white_space(std::u32string_view s);

} // namespace tavrin::desk
