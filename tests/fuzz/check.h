// What the fuzz harnesses share: a property check that stops the run with the failed condition,
// and a reader that takes typed values from the front of the fuzzer's input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

// A broken property is a finding like a crash: print where and stop.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

namespace nyro::fuzz {

// Takes values from the front of the input; past its end every value reads as zero or empty.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  bool empty() const { return bytes_.empty(); }
  std::size_t left() const { return bytes_.size(); }

  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    std::uint8_t b = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return b;
  }
  template <class T>
  T number() {
    T value{};
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value = static_cast<T>(value | static_cast<T>(static_cast<T>(byte()) << (8 * i)));
    }
    return value;
  }
  bool flag() { return (byte() & 1) != 0; }
  // At most `n` bytes.
  std::span<const std::uint8_t> take(std::size_t n) {
    n = n < bytes_.size() ? n : bytes_.size();
    auto out = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return out;
  }
  // A piece whose length is given by the next two bytes.
  std::span<const std::uint8_t> piece() { return take(number<std::uint16_t>()); }
  std::span<const std::uint8_t> rest() { return take(bytes_.size()); }
  std::string text(std::span<const std::uint8_t> bytes) const {
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

inline bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace nyro::fuzz
