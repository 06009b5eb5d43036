// The plain handshake datagrams: hello, hello status, discovery probe and answer, pairing
// request and answer. The first byte picks the reader; the rest is the datagram.
// Properties: a datagram that parses encodes back to the bytes read (names that were valid
// UTF-8 within their limit included), and what encodes parses back to the same record.
#include <vector>

#include "core/utf8.h"
#include "fuzz/check.h"
#include "proto/handshake.h"

namespace {

using namespace nyro::proto;
using nyro::fuzz::Input;
using nyro::fuzz::same_bytes;

bool valid_utf8(std::span<const std::uint8_t> bytes) {
  return nyro::utf8::valid({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void hello(std::span<const std::uint8_t> d) {
  auto h = Hello::parse(d);
  if (!h) return;
  FUZZ_CHECK(d.size() >= Hello::kMinSize);
  FUZZ_CHECK(h->name.size() <= 3 * Hello::kMaxName);  // at worst every byte replaced
  auto out = h->encode();
  FUZZ_CHECK(out.size() >= Hello::kMinSize && out.size() <= Hello::kMinSize + Hello::kMaxName);
  // The header comes back as read, with the unknown flag bits cleared.
  std::vector<std::uint8_t> head(d.begin(), d.begin() + Hello::kMinSize);
  head[13] &= 3;
  FUZZ_CHECK(same_bytes(std::span(out).first(Hello::kMinSize), head));
  auto name = d.subspan(Hello::kMinSize, std::min(d.size() - Hello::kMinSize, Hello::kMaxName));
  if (valid_utf8(name)) FUZZ_CHECK(same_bytes(std::span(out).subspan(Hello::kMinSize), name));
  // What is sent reads back the same.
  auto again = Hello::parse(out);
  FUZZ_CHECK(again && again->encode() == out);
  FUZZ_CHECK(h->name.starts_with(again->name));
}

void hello_status(std::span<const std::uint8_t> d) {
  auto s = HelloStatus::parse(d);
  if (!s) {
    FUZZ_CHECK(d.size() < HelloStatus::kSize || d[0] != 3 || d[1] > 4);
    return;
  }
  FUZZ_CHECK(same_bytes(s->encode(), d.first(HelloStatus::kSize)));
}

void discovery(std::span<const std::uint8_t> d) {
  const bool probe = DiscoveryProbe::matches(d);
  FUZZ_CHECK(probe == (d.size() >= 5 && same_bytes(DiscoveryProbe::encode(), d.first(5))));
  auto a = DiscoveryAnswer::parse(d);
  if (!a) return;
  FUZZ_CHECK(!probe);
  auto out = a->encode();
  if (valid_utf8(d.subspan(DiscoveryAnswer::kMinSize))) FUZZ_CHECK(same_bytes(out, d));
  auto again = DiscoveryAnswer::parse(out);
  FUZZ_CHECK(again && again->host_id == a->host_id && again->name == a->name);
}

void pairing(std::span<const std::uint8_t> d) {
  if (auto r = PairRequest::parse(d)) {
    FUZZ_CHECK(same_bytes(r->encode(), d));
    FUZZ_CHECK(!r->message.empty());
  }
  if (auto a = PairAnswer::parse(d)) FUZZ_CHECK(same_bytes(a->encode(), d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t which = in.byte();
  auto d = in.rest();
  switch (which % 4) {
    case 0:
      hello(d);
      break;
    case 1:
      hello_status(d);
      break;
    case 2:
      discovery(d);
      break;
    case 3:
      pairing(d);
      break;
  }
  return 0;
}
