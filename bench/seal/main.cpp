// Seal-and-open throughput of session datagrams with 1,200-byte payloads on one core, on both
// libraries that offer ChaCha20-Poly1305, beside a plain copy of the same bytes, so the figures
// read against the machine they ran on; and which library the session link uses.
//
//   bench_seal [seconds per measurement, default 1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proto/link.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping work whose result is never read.
void keep(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

template <class Step>
double per_second(double seconds, Step step) {
  std::uint64_t done = 0;
  auto start = Clock::now();
  auto until = start + std::chrono::duration<double>(seconds);
  Clock::time_point now;
  do {
    for (int i = 0; i < 256; ++i) step(done++);
    now = Clock::now();
  } while (now < until);
  return static_cast<double>(done) / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nyro;
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0) seconds = 1.0;
  constexpr std::size_t kPayload = 1200;

  crypto::Key key = crypto::random_array<32>();
  std::vector<std::uint8_t> payload(kPayload);
  crypto::random_bytes(payload);
  std::vector<std::uint8_t> datagram(kPayload + proto::kSealOverhead);
  std::vector<std::uint8_t> copy(kPayload);

  double copies = per_second(seconds, [&](std::uint64_t) {
    std::memcpy(copy.data(), payload.data(), kPayload);
    keep(copy.data());
  });

  std::printf("payload: %zu bytes, %.1f s per figure, one core\n", kPayload, seconds);
  auto mb = [&](double rate) { return rate * kPayload / 1e6; };
  std::printf("plain copy                  : %12.0f datagrams/s  %9.1f MB/s\n", copies, mb(copies));

  // The AEAD alone on each library, then the whole datagram as the link seals it.
  std::uint64_t failures = 0;
  crypto::Nonce nonce{};
  std::vector<std::uint8_t> body(kPayload);
  double rates[2] = {};
  for (crypto::AeadLibrary library : {crypto::AeadLibrary::Sodium, crypto::AeadLibrary::OpenSsl}) {
    const double rate = per_second(seconds, [&](std::uint64_t counter) {
      std::memcpy(nonce.data() + 4, &counter, 8);
      std::memcpy(body.data(), payload.data(), kPayload);
      const crypto::Tag tag = crypto::seal_detached_on(library, key, nonce, {}, body);
      if (!crypto::open_detached_on(library, key, nonce, {}, body, tag)) ++failures;
      keep(body.data());
    });
    rates[library == crypto::AeadLibrary::OpenSsl ? 1 : 0] = rate;
    std::printf("seal and open, %-13s: %12.0f datagrams/s  %9.1f MB/s\n",
                crypto::library_name(library), rate, mb(rate));
  }
  std::printf("OpenSSL / libsodium         : %.2fx\n", rates[1] / rates[0]);

  double sealed = per_second(seconds, [&](std::uint64_t counter) {
    proto::seal_datagram(key, proto::Role::Host, 1, counter + 1, payload, datagram);
    auto opened = proto::open_datagram(key, proto::Role::Host, datagram);
    if (!opened) ++failures;
    keep(datagram.data());
  });
  double seal_only = per_second(seconds, [&](std::uint64_t counter) {
    proto::seal_datagram(key, proto::Role::Host, 1, counter + 1, payload, datagram);
    keep(datagram.data());
  });
  std::printf("session link uses %s:\n", crypto::library_name(crypto::kAeadLibrary));
  std::printf("  datagram seal only        : %12.0f datagrams/s  %9.1f MB/s\n", seal_only,
              mb(seal_only));
  std::printf("  datagram seal and open    : %12.0f datagrams/s  %9.1f MB/s\n", sealed, mb(sealed));
  std::printf("copy / (seal and open)      : %.1fx\n", copies / sealed);
  if (failures != 0) {
    std::printf("FAILED: %llu datagrams did not open\n", static_cast<unsigned long long>(failures));
    return 1;
  }
  return 0;
}
