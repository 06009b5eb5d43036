// Key files ("paired.txt", "hosts.txt"): any text reads without a crash, and what is written
// reads back as the same keys.
#include <string_view>

#include "fuzz/check.h"
#include "proto/key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nyro::proto;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  KeyMap keys = parse_keys(text);
  const std::string saved = format_keys(keys);
  FUZZ_CHECK(parse_keys(saved) == keys);
  FUZZ_CHECK(format_keys(parse_keys(saved)) == saved);
  // One line of 64 hex digits, a space and a decimal id per key.
  std::size_t lines = 0;
  for (char c : saved) lines += c == '\n';
  FUZZ_CHECK(lines == keys.size());
  // No line of the text can make more keys than the text has lines.
  std::size_t text_lines = 1;
  for (char c : text) text_lines += c == '\n';
  FUZZ_CHECK(keys.size() <= text_lines);
  return 0;
}
