// Finding a recorded tone and its pitch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace nyro::sound::test {

// The frequency of a tone from the median time between its upward zero crossings (interpolated
// between samples), so that a few gaps or dropped pieces do not move it. 0 without a tone.
inline double tone_frequency(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  std::vector<double> periods;
  double last = -1;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const int a = samples[i - 1], b = samples[i];
    if (a < 0 && b >= 0) {
      const double at = static_cast<double>(i - 1) + static_cast<double>(-a) / (b - a);
      if (last >= 0) periods.push_back(at - last);
      last = at;
    }
  }
  if (periods.empty()) return 0;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return rate / periods[periods.size() / 2];
}

// The left channel of interleaved stereo samples.
inline std::vector<std::int16_t> left_channel(const std::vector<std::int16_t>& stereo) {
  std::vector<std::int16_t> left;
  for (std::size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
  return left;
}

// Where a tone starts in interleaved stereo values that keep coming in: the first left value
// louder than `level` from an even index `from` on. A recording may run well behind the sound on
// a busy machine, so what was recorded after the tone began playing can still be the silence
// before it; checks of the tone start from here.
class ToneOnset {
 public:
  explicit ToneOnset(std::size_t from, int level = 6000) : next_(from), level_(level) {}
  // The index of the tone's first value, once it has come; each call looks only at new values.
  std::optional<std::size_t> find(const std::vector<std::int16_t>& stereo) {
    for (; !at_ && next_ + 1 < stereo.size(); next_ += 2) {
      if (std::abs(int{stereo[next_]}) > level_) at_ = next_;
    }
    return at_;
  }
  // Whether `values` have come from the onset on.
  bool heard(const std::vector<std::int16_t>& stereo, std::size_t values) {
    return find(stereo) && stereo.size() >= *at_ + values;
  }

 private:
  std::size_t next_;
  int level_;
  std::optional<std::size_t> at_;
};

}  // namespace nyro::sound::test
