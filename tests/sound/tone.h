// Finding the pitch of a recorded tone.
#pragma once

#include <algorithm>
#include <cstdint>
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

}  // namespace nyro::sound::test
