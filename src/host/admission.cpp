#include "host/admission.h"

#include <algorithm>
#include <vector>

namespace nyro::host {

StreamConfig stream_config_for(const StreamWish& wish) {
  const std::uint64_t max_w = wish.hevc ? 8192 : 4096;
  const std::uint64_t max_h = wish.hevc ? 4320 : 2160;
  const std::uint64_t w = std::max<std::uint64_t>(wish.width, 320);
  const std::uint64_t h = std::max<std::uint64_t>(wish.height, 240);
  std::uint64_t W = std::min(w, max_w);
  std::uint64_t H = std::min(h, max_h);
  if (H * w > W * h) {
    H = W * h / w;
  } else {
    W = H * w / h;
  }
  W = std::max<std::uint64_t>(W, 64) & ~std::uint64_t{1};
  H = std::max<std::uint64_t>(H, 64) & ~std::uint64_t{1};
  StreamConfig c;
  c.width = static_cast<std::uint32_t>(W);
  c.height = static_cast<std::uint32_t>(H);
  c.frame_rate = std::clamp<std::uint32_t>(wish.frame_rate, 15, 240);
  c.bitrate_kbps = std::clamp<std::uint32_t>(wish.bitrate_kbps, 1000, 300000);
  c.hevc = wish.hevc;
  c.full_color = wish.hevc && wish.full_color;
  return c;
}

std::optional<std::string_view> restart_need(const StreamConfig& running, bool hevc,
                                             bool full_color) {
  if (!hevc && (running.hevc || running.full_color)) return "H.264";
  if (hevc && !full_color && running.full_color) return "4:2:0 colour";
  return std::nullopt;
}

StreamConfig restarted_config(const StreamConfig& running, bool newcomer_hevc) {
  StreamWish wish;
  wish.width = running.width;
  wish.height = running.height;
  wish.frame_rate = running.frame_rate;
  wish.bitrate_kbps = running.bitrate_kbps;
  wish.hevc = running.hevc && newcomer_hevc;
  wish.full_color = false;
  return stream_config_for(wish);
}

namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes UTF-8 into code points, one U+FFFD for each maximal invalid prefix.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      unsigned char c = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k == len) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xFFFD);
      i += k;
    }
  }
  return out;
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool is_white(char32_t c) {
  return c == ' ' || (c >= 9 && c <= 13) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string guest_label(std::string_view hello_name, std::string_view ip) {
  std::vector<char32_t> kept;
  for (char32_t c : decode(hello_name.substr(0, 32)))
    if (!is_control(c) && kept.size() < 32) kept.push_back(c);
  std::size_t first = 0, last = kept.size();
  while (first < last && is_white(kept[first])) ++first;
  while (last > first && is_white(kept[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) append_utf8(out, kept[i]);
  if (out.empty()) return std::string(ip);
  return out;
}

}  // namespace nyro::host
