// libFuzzer harness: relay datagrams as a relay server (or anybody on the internet) sends them.
// Build (from the repository root):
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/link_relay_wire.cpp src/link/relay_wire.cpp -o build/link_relay_wire_fuzz
//   build/link_relay_wire_fuzz tests/fuzz/corpus/link_relay_wire
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/relay_wire.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nyro::link::relay_wire;
  const std::span<const std::uint8_t> datagram(data, size);

  const auto answer = read_answer(datagram);
  check(answer.has_value() == (size == 1));
  if (answer) check(*answer == (data[0] == kAccepted));

  std::vector<std::uint8_t> out;
  if (auto host = read_host_data(datagram)) {
    check(size >= 6 && data[0] == kData && host->payload.size() == size - 5);
    const auto again = write_host_data(host->session, host->payload, out);
    check(std::equal(again.begin(), again.end(), datagram.begin(), datagram.end()));
  } else {
    check(size < 6 || data[0] != kData);
  }
  if (auto payload = read_player_data(datagram)) {
    check(size >= 2 && data[0] == kData && payload->size() == size - 1);
    const auto again = write_player_data(*payload, out);
    check(std::equal(again.begin(), again.end(), datagram.begin(), datagram.end()));
  } else {
    check(size < 2 || data[0] != kData);
  }
  return 0;
}
