// Copied text (the ClipboardText payload): any payload decodes to valid UTF-8 or nothing, and
// a payload whose text was valid UTF-8 encodes back to the same bytes.
// fuzz-links: nyro_desktop
#include "clip/payload.h"
#include "core/utf8.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> payload(data, size);
  auto copied = nyro::clip::decode(payload);
  if (!copied) {
    FUZZ_CHECK(size < 4);
    return 0;
  }
  FUZZ_CHECK(nyro::utf8::valid(copied->text));
  auto out = nyro::clip::encode(copied->id, copied->text);
  std::string_view raw(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (nyro::utf8::valid(raw)) FUZZ_CHECK(nyro::fuzz::same_bytes(out, payload));
  FUZZ_CHECK(nyro::clip::decode(out) == copied);
  return 0;
}
