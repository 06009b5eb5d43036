// UTF-8 text checks and repairs shared by settings, key files, messages, copied text, window
// titles and status lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nyro::utf8 {

// Decodes the scalar value at `pos` and moves `pos` past it; nullopt (pos unchanged) for a
// malformed, overlong or surrogate sequence, or at the end of the text.
std::optional<char32_t> next(std::string_view text, std::size_t& pos);

bool valid(std::string_view text);

// Number of scalar values of valid text.
std::size_t length(std::string_view text);

// Unicode white space (the characters with the White_Space property).
bool is_space(char32_t c);

// C0 controls, DEL and the C1 controls.
inline bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// The text without white space at both ends; malformed bytes count as text.
std::string_view trim(std::string_view text);

// The bytes as UTF-8: each invalid sequence (its longest broken start, or one stray byte) is
// replaced by one U+FFFD.
std::string lossy(std::string_view bytes);

// The bytes as UTF-8 (as `lossy`) without control characters (`is_control`): a text from
// outside that is printed on a terminal.
std::string without_controls(std::string_view bytes);

// The text without the bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), which would let a name from outside show its letters in another order
// ("\u202Eevil\u202Cgpj.exe" read as a different name). Works on the bytes, so any other byte,
// valid or not, stays as it is.
std::string without_bidi_controls(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that ends at a character boundary.
std::string_view prefix(std::string_view text, std::size_t max_bytes);

// Latin-1 (ISO 8859-1) bytes as UTF-8.
std::string from_latin1(std::string_view latin1);

// Valid UTF-8 text as Latin-1; characters outside Latin-1 become "?".
std::string to_latin1(std::string_view text);

}  // namespace nyro::utf8
