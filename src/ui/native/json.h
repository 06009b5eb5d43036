// Small readers of the state JSON and the form encoding of the window's requests.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace nyro::ui::native {

using Json = nlohmann::json;

// The boolean member key of an object; false for anything else.
bool b(const Json& value, std::string_view key);
// The text member key of an object; empty for anything else.
std::string s(const Json& value, std::string_view key);
// The same as s, for router replies.
std::string s_field(const Json& value, std::string_view key);
// The member key of an object, or null.
const Json& member(const Json& value, std::string_view key);
// A number as a float (0 for anything that is not a number).
float num(const Json& value);
float num(const Json& value, std::string_view key);
// A number shown whole: truncated toward zero, saturated to 32 bits, 0 for not-a-number.
int whole(float v);
// The member key when it is a list, else an empty list.
const Json& list(const Json& value, std::string_view key);
// Parses text as one JSON value with nothing but blanks after it; null when it does not parse.
Json parse(std::string_view text);

// Form encoding of one value: letters, digits and "-._~" pass; every other byte is %XX.
std::string enc(std::string_view text);

// The first n characters (code points) of UTF-8 text; all of it when it is shorter.
std::string first_chars(std::string_view text, std::size_t n);
// The number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text);

}  // namespace nyro::ui::native
