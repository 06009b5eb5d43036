/*
 * Tests gpu_vendor against temporary directory trees laid out as card entries, each holding a
 * device/vendor file. The cases expect the first card in name order with a parseable vendor to
 * win. Connector entries and render nodes are skipped, and the result is zero when nothing
 * qualifies or the directory does not exist.
 */
#include "host/stream/gpu_vendor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace nyro::host::stream {
namespace {

namespace fs = std::filesystem;

// A stand-in for /sys/class/drm with the given cards and their vendor files.
fs::path drm_dir(const std::vector<std::pair<std::string, std::string>>& cards) {
  // The name joins the cards vector's address and the test name, so calls made within one run do
  // not collide.
  const fs::path dir = fs::path(testing::TempDir()) /
                       ("drm_" + std::to_string(reinterpret_cast<std::uintptr_t>(&cards)) + "_" +
                        testing::UnitTest::GetInstance()->current_test_info()->name());
  // Anything left from an earlier run is removed first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, vendor] : cards) {
    fs::create_directories(dir / name / "device");
    // An empty vendor string writes no vendor file, which the cases treat as unreadable.
    if (!vendor.empty()) std::ofstream(dir / name / "device" / "vendor") << vendor << "\n";
  }
  return dir;
}

TEST(GpuVendor, FirstReadableCard) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> cards;
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {{{"card0", "0x10de"}}, 0x10DE},
      {{{"card1", "0x8086"}, {"card0", "0x1002"}}, 0x1002},           // in name order
      {{{"card0-HDMI-A-1", "0x1234"}, {"card0", "0x8086"}}, 0x8086},  // connectors are skipped
      {{{"card0", ""}, {"card1", "0x1022"}}, 0x1022},                 // unreadable: the next
      {{{"card0", "garbage"}}, 0},
      {{{"renderD128", "0x10de"}}, 0},
      {{}, 0},
  };
  for (const auto& c : cases) {
    const fs::path dir = drm_dir(c.cards);
    EXPECT_EQ(gpu_vendor(dir.string()), c.want) << c.cards.size() << " cards";
    // Each case's tree is removed before the next one is built.
    fs::remove_all(dir);
  }
  EXPECT_EQ(gpu_vendor("/nonexistent/drm"), 0u);
}

}  // namespace
}  // namespace nyro::host::stream
