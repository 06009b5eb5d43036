/*
 * Sums the decode times, capture-to-screen times and byte counts of one window, then close_second
 * turns them into rates and averages, builds the window title, the "@stats" line and the overlay,
 * and clears the sums so the next window starts at `now`. add_bytes and frame_decoded feed the
 * sums between two close_second calls.
 */
#include "client/receive/statistics.h"

#include <cstdarg>
#include <cstdio>

namespace nyro::client {

namespace {

// Measures first with a null buffer, then writes into a string of that size. The first call uses
// up `args`, hence the copy. A negative count yields an empty string.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
  std::va_list args;
  va_start(args, pattern);
  std::va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  // The +1 lets the ending null land in the string's own terminator slot.
  std::vsnprintf(text.data(), text.size() + 1, pattern, again);
  va_end(again);
  return text;
}

}  // namespace

const char* codec_name(bool hevc, bool full_color) {
  if (!hevc) return "H.264";
  return full_color ? "HEVC 4:4:4" : "HEVC";
}

void Statistics::frame_decoded(std::uint64_t decode_us, std::optional<std::int64_t> latency_us) {
  ++frames_;
  decode_us_ += decode_us;
  // A negative figure comes from a poor clock-offset estimate and means nothing.
  if (latency_us && *latency_us >= 0 && *latency_us < 2'000'000) {
    latency_sum_us_ += static_cast<std::uint64_t>(*latency_us);
    ++latency_samples_;
  }
}

StatsReport Statistics::close_second(Clock::time_point now, const Totals& totals) {
  StatsReport report;
  double t = std::chrono::duration<double>(now - started_).count();
  if (frames_ == 0) {
    report.long_text = "NYRO - waiting for video...";
  } else {
    // For example, 30 frames and 1,250,000 bytes over 1.0 s give 30 fps and 10.0 Mbps, and 150,000
    // µs of decoding gives 5.0 ms.
    double fps = frames_ / t;
    double mbps = static_cast<double>(bytes_) * 8 / 1'000'000 / t;
    double decode = static_cast<double>(decode_us_) / frames_ / 1000;
    std::optional<double> latency;
    if (latency_samples_ > 0)
      latency = static_cast<double>(latency_sum_us_) / latency_samples_ / 1000;
    std::string latency_text = latency ? format("%.1f ms", *latency) : std::string("-");
    report.long_text = format(
        "NYRO  %ux%u %s  %.0f fps  %.1f Mbps  |  capture-to-screen %s  (decode %.1f ms, network "
        "%.1f ms)  lost %u  repaired %u",
        totals.width, totals.height, totals.codec, fps, mbps, latency_text.c_str(), decode,
        totals.network_ms, totals.lost, totals.repaired);
    // A second with no latency sample reports latency as -1.
    report.stats_line = proto::StatusLine("stats")
                            .fixed("fps", fps, 0)
                            .fixed("mbps", mbps, 1)
                            .fixed("latency", latency.value_or(-1.0), 1)
                            .fixed("decode", decode, 1)
                            .fixed("net", totals.network_ms, 1)
                            .field("lost", totals.lost)
                            .field("codec", totals.codec);
    report.overlay =
        format("%.0f fps   %s   %.1f Mbps   %s", fps,
               latency ? format("%.1f ms", *latency).c_str() : "- ms", mbps, totals.codec);
  }
  // Both branches reset, so a second without video does not blend into the next one.
  started_ = now;
  frames_ = 0;
  bytes_ = 0;
  decode_us_ = 0;
  latency_sum_us_ = 0;
  latency_samples_ = 0;
  return report;
}

}  // namespace nyro::client
