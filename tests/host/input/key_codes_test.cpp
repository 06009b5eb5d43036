// Scan codes of a PC keyboard to Linux key codes.
#include "host/input/key_codes.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

namespace nyro::host::input {
namespace {

// The same scan code names different keys depending on the extended flag. For example, 0x1C is
// Enter or keypad Enter, and 0x45 is Pause or NumLock. SysRq comes both as 0x54 and as E0 37.
TEST(KeyCodes, KnownKeys) {
  struct Case {
    std::uint16_t scan;
    bool extended;
    std::uint16_t key;
  };
  const Case cases[] = {
      {0x01, false, KEY_ESC},         {0x1E, false, KEY_A},       {0x2C, false, KEY_Z},
      {0x1C, false, KEY_ENTER},       {0x1C, true, KEY_KPENTER},  {0x1D, false, KEY_LEFTCTRL},
      {0x1D, true, KEY_RIGHTCTRL},    {0x38, false, KEY_LEFTALT}, {0x38, true, KEY_RIGHTALT},
      {0x48, true, KEY_UP},           {0x50, true, KEY_DOWN},     {0x4B, true, KEY_LEFT},
      {0x4D, true, KEY_RIGHT},        {0x48, false, KEY_KP8},     {0x35, true, KEY_KPSLASH},
      {0x35, false, KEY_SLASH},       {0x37, true, KEY_SYSRQ},    {0x54, false, KEY_SYSRQ},
      {0x45, true, KEY_NUMLOCK},      {0x45, false, KEY_PAUSE},   {0x46, true, KEY_PAUSE},
      {0x46, false, KEY_SCROLLLOCK},  {0x5B, true, KEY_LEFTMETA}, {0x5C, true, KEY_RIGHTMETA},
      {0x5D, true, KEY_COMPOSE},      {0x57, false, KEY_F11},     {0x58, false, KEY_F12},
      {0x56, false, KEY_102ND},       {0x53, true, KEY_DELETE},   {0x52, true, KEY_INSERT},
      {0xE01D, false, KEY_RIGHTCTRL},  // the prefix written into the code
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linux_key(c.scan, c.extended), c.key) << std::hex << c.scan << " " << c.extended;
  }
}

// Covers zero, codes above the table such as 0x7F and 0x100, and extended flags on codes that have
// no extended key, such as E0 1E. Each must give an empty result.
TEST(KeyCodes, UnknownCodesGiveNothing) {
  for (auto [scan, extended] : {std::pair<std::uint16_t, bool>{0x00, false},
                                {0x7F, false},
                                {0x1E, true},
                                {0x2A, true},
                                {0x100, false},
                                {0xFFFF, true}}) {
    EXPECT_FALSE(linux_key(scan, extended).has_value()) << std::hex << scan;
  }
}

// There are 86 plain codes (0x01 to 0x58 less 0x54 and 0x55) plus 20 extended ones, which makes
// 106 lookups. One key comes twice, so there are 105 distinct keys. 0x54 is left out because it
// would repeat SysRq.
TEST(KeyCodes, EveryKeyOfAFullKeyboardIsThere) {
  // The 104 keys of a US keyboard plus the 105th of European ones, each by its own code.
  std::set<std::uint16_t> keys;
  for (std::uint16_t s = 0x01; s <= 0x58; ++s) {
    if (s == 0x54 || s == 0x55) continue;
    auto k = linux_key(s, false);
    ASSERT_TRUE(k.has_value()) << std::hex << s;
    keys.insert(*k);
  }
  for (std::uint16_t s : {0x1C, 0x1D, 0x35, 0x37, 0x38, 0x45, 0x46, 0x47, 0x48, 0x49,
                          0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x5B, 0x5C, 0x5D}) {
    auto k = linux_key(s, true);
    ASSERT_TRUE(k.has_value()) << std::hex << s;
    keys.insert(*k);
  }
  EXPECT_EQ(keys.size(), 105u);  // Pause arrives both as 0x45 and as Break (E0 46)
  // Both X codes are the Linux code plus 8: KEY_A 30 gives 38, and KEY_KPENTER 96 gives 104.
  EXPECT_EQ(x_keycode(KEY_A), 38);
  EXPECT_EQ(x_keycode(KEY_KPENTER), 104);
}

}  // namespace
}  // namespace nyro::host::input
