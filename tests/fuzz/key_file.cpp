// Key files ("paired.txt", "hosts.txt"): any text reads without a crash, every line is either
// read, skipped and named, or blank, and what is written reads back whole as the same keys.
#include <string_view>

#include "fuzz/check.h"
#include "proto/key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nyro::proto;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const KeyFileContent content = read_key_text(text);
  const KeyMap& keys = content.keys;
  FUZZ_CHECK(parse_keys(text) == keys);
  const std::string saved = format_keys(keys);
  const KeyFileContent again = read_key_text(saved);
  FUZZ_CHECK(again.keys == keys);
  FUZZ_CHECK(again.skipped.empty());
  FUZZ_CHECK(format_keys(parse_keys(saved)) == saved);
  // One line of 64 hex digits, a space and a decimal id per key.
  std::size_t lines = 0;
  for (char c : saved) lines += c == '\n';
  FUZZ_CHECK(lines == keys.size());
  // No line of the text can make more keys than the text has lines.
  std::size_t text_lines = 1;
  for (char c : text) text_lines += c == '\n';
  FUZZ_CHECK(keys.size() <= text_lines);
  FUZZ_CHECK(keys.size() + content.skipped.size() <= text_lines);
  std::size_t previous = 0;
  for (const SkippedLine& line : content.skipped) {
    FUZZ_CHECK(line.number > previous && line.number <= text_lines);
    FUZZ_CHECK(!line.text.empty() && line.text.find('\n') == std::string::npos);
    previous = line.number;
  }
  return 0;
}
