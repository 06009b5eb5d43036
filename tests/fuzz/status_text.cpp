// Cleaning outside text for status lines and lines for people. Properties: the result is valid
// UTF-8 without control characters or line separators, cleaning it again changes nothing, text
// that was already clean comes through unchanged, and a status line built from any pieces is
// exactly one line.
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "fuzz/check.h"
#include "proto/status.h"

namespace {

bool clean(std::string_view text) {
  if (!nyro::utf8::valid(text)) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = *nyro::utf8::next(text, pos);
    if (nyro::utf8::is_control(c) || c == 0x2028 || c == 0x2029) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nyro::proto::clean_line_text;
  nyro::fuzz::Input in(data, size);
  auto tag = in.text(in.piece());
  auto key = in.text(in.piece());
  auto value = in.text(in.rest());

  const std::string cleaned = clean_line_text(value);
  FUZZ_CHECK(clean(cleaned));
  FUZZ_CHECK(clean_line_text(cleaned) == cleaned);
  if (clean(value)) FUZZ_CHECK(cleaned == value);

  auto line = nyro::proto::StatusLine(tag).word(key).field(key, value).text();
  FUZZ_CHECK(line.starts_with('@') && line.ends_with('\n'));
  FUZZ_CHECK(line.find('\n') == line.size() - 1);
  FUZZ_CHECK(clean(std::string_view(line).substr(0, line.size() - 1)));
  return 0;
}
