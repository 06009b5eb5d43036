/*
 * Reads the graphics card's PCI vendor id from sysfs. It lists the card entries in the drm
 * directory, sorts them by path, and returns the first vendor file that parses as hex.
 */
#include "host/stream/gpu_vendor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace nyro::host::stream {

std::uint32_t gpu_vendor(const std::string& drm_dir) {
  // With the error_code overload, a missing or unreadable directory yields no entries instead of
  // throwing, so the result is 0.
  std::error_code ec;
  std::vector<std::filesystem::path> cards;
  for (const auto& entry : std::filesystem::directory_iterator(drm_dir, ec)) {
    const std::string name = entry.path().filename().string();
    // card0, card1, ...: the cards themselves, not their connectors (card0-HDMI-A-1).
    if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) {
      cards.push_back(entry.path());
    }
  }
  // Paths sort as text, so card10 comes before card2.
  std::sort(cards.begin(), cards.end());
  for (const auto& card : cards) {
    std::ifstream in(card / "device" / "vendor");
    std::string text;
    if (!(in >> text)) continue;
    // Base 16 reads text such as 0x1234. Text that is not a number throws, and the next card is
    // tried.
    try {
      return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    } catch (...) {
      continue;
    }
  }
  return 0;
}

}  // namespace nyro::host::stream
