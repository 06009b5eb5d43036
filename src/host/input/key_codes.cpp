#include "host/input/key_codes.h"

#include <linux/input-event-codes.h>

#include <array>

namespace nyro::host::input {
namespace {

struct Entry {
  std::uint8_t scan;
  std::uint16_t key;
};

// Keys without the prefix: the main block, function keys, the keypad and the extra keys of
// Japanese, Korean and Brazilian layouts. 0x45 without the prefix is Pause, as Windows reports
// it (the physical Num Lock arrives with the extended bit); 0x54 is Print Screen with Alt held.
constexpr Entry kPlain[] = {
    {0x01, KEY_ESC},        {0x02, KEY_1},
    {0x03, KEY_2},          {0x04, KEY_3},
    {0x05, KEY_4},          {0x06, KEY_5},
    {0x07, KEY_6},          {0x08, KEY_7},
    {0x09, KEY_8},          {0x0A, KEY_9},
    {0x0B, KEY_0},          {0x0C, KEY_MINUS},
    {0x0D, KEY_EQUAL},      {0x0E, KEY_BACKSPACE},
    {0x0F, KEY_TAB},        {0x10, KEY_Q},
    {0x11, KEY_W},          {0x12, KEY_E},
    {0x13, KEY_R},          {0x14, KEY_T},
    {0x15, KEY_Y},          {0x16, KEY_U},
    {0x17, KEY_I},          {0x18, KEY_O},
    {0x19, KEY_P},          {0x1A, KEY_LEFTBRACE},
    {0x1B, KEY_RIGHTBRACE}, {0x1C, KEY_ENTER},
    {0x1D, KEY_LEFTCTRL},   {0x1E, KEY_A},
    {0x1F, KEY_S},          {0x20, KEY_D},
    {0x21, KEY_F},          {0x22, KEY_G},
    {0x23, KEY_H},          {0x24, KEY_J},
    {0x25, KEY_K},          {0x26, KEY_L},
    {0x27, KEY_SEMICOLON},  {0x28, KEY_APOSTROPHE},
    {0x29, KEY_GRAVE},      {0x2A, KEY_LEFTSHIFT},
    {0x2B, KEY_BACKSLASH},  {0x2C, KEY_Z},
    {0x2D, KEY_X},          {0x2E, KEY_C},
    {0x2F, KEY_V},          {0x30, KEY_B},
    {0x31, KEY_N},          {0x32, KEY_M},
    {0x33, KEY_COMMA},      {0x34, KEY_DOT},
    {0x35, KEY_SLASH},      {0x36, KEY_RIGHTSHIFT},
    {0x37, KEY_KPASTERISK}, {0x38, KEY_LEFTALT},
    {0x39, KEY_SPACE},      {0x3A, KEY_CAPSLOCK},
    {0x3B, KEY_F1},         {0x3C, KEY_F2},
    {0x3D, KEY_F3},         {0x3E, KEY_F4},
    {0x3F, KEY_F5},         {0x40, KEY_F6},
    {0x41, KEY_F7},         {0x42, KEY_F8},
    {0x43, KEY_F9},         {0x44, KEY_F10},
    {0x45, KEY_PAUSE},      {0x46, KEY_SCROLLLOCK},
    {0x47, KEY_KP7},        {0x48, KEY_KP8},
    {0x49, KEY_KP9},        {0x4A, KEY_KPMINUS},
    {0x4B, KEY_KP4},        {0x4C, KEY_KP5},
    {0x4D, KEY_KP6},        {0x4E, KEY_KPPLUS},
    {0x4F, KEY_KP1},        {0x50, KEY_KP2},
    {0x51, KEY_KP3},        {0x52, KEY_KP0},
    {0x53, KEY_KPDOT},      {0x54, KEY_SYSRQ},
    {0x56, KEY_102ND},      {0x57, KEY_F11},
    {0x58, KEY_F12},        {0x59, KEY_KPEQUAL},
    {0x64, KEY_F13},        {0x65, KEY_F14},
    {0x66, KEY_F15},        {0x67, KEY_F16},
    {0x68, KEY_F17},        {0x69, KEY_F18},
    {0x6A, KEY_F19},        {0x6B, KEY_F20},
    {0x6C, KEY_F21},        {0x6D, KEY_F22},
    {0x6E, KEY_F23},        {0x70, KEY_KATAKANAHIRAGANA},
    {0x71, KEY_HANJA},      {0x72, KEY_HANGEUL},
    {0x73, KEY_RO},         {0x76, KEY_F24},
    {0x79, KEY_HENKAN},     {0x7B, KEY_MUHENKAN},
    {0x7D, KEY_YEN},        {0x7E, KEY_KPCOMMA},
    {0xF1, KEY_HANJA},      {0xF2, KEY_HANGEUL},
};

// Keys with the 0xE0 prefix: the right-hand modifiers, the navigation block, arrows, keypad
// Enter and divide, the Windows and menu keys, Num Lock, Print Screen, Break (Ctrl+Pause), and
// the power and media keys.
constexpr Entry kExtended[] = {
    {0x10, KEY_PREVIOUSSONG}, {0x19, KEY_NEXTSONG},  {0x1C, KEY_KPENTER},   {0x1D, KEY_RIGHTCTRL},
    {0x20, KEY_MUTE},         {0x21, KEY_CALC},      {0x22, KEY_PLAYPAUSE}, {0x24, KEY_STOPCD},
    {0x2E, KEY_VOLUMEDOWN},   {0x30, KEY_VOLUMEUP},  {0x32, KEY_HOMEPAGE},  {0x35, KEY_KPSLASH},
    {0x37, KEY_SYSRQ},        {0x38, KEY_RIGHTALT},  {0x45, KEY_NUMLOCK},   {0x46, KEY_PAUSE},
    {0x47, KEY_HOME},         {0x48, KEY_UP},        {0x49, KEY_PAGEUP},    {0x4B, KEY_LEFT},
    {0x4D, KEY_RIGHT},        {0x4F, KEY_END},       {0x50, KEY_DOWN},      {0x51, KEY_PAGEDOWN},
    {0x52, KEY_INSERT},       {0x53, KEY_DELETE},    {0x5B, KEY_LEFTMETA},  {0x5C, KEY_RIGHTMETA},
    {0x5D, KEY_COMPOSE},      {0x5E, KEY_POWER},     {0x5F, KEY_SLEEP},     {0x63, KEY_WAKEUP},
    {0x65, KEY_SEARCH},       {0x66, KEY_BOOKMARKS}, {0x67, KEY_REFRESH},   {0x68, KEY_STOP},
    {0x69, KEY_FORWARD},      {0x6A, KEY_BACK},      {0x6B, KEY_COMPUTER},  {0x6C, KEY_MAIL},
    {0x6D, KEY_MEDIA},
};

using Table = std::array<std::uint16_t, 256>;

constexpr Table build(const Entry* begin, const Entry* end) {
  Table t{};
  for (const Entry* e = begin; e != end; ++e) t[e->scan] = e->key;
  return t;
}

constexpr Table kPlainTable = build(std::begin(kPlain), std::end(kPlain));
constexpr Table kExtendedTable = build(std::begin(kExtended), std::end(kExtended));

}  // namespace

std::optional<std::uint16_t> linux_key(std::uint16_t scan, bool extended) {
  if ((scan >> 8) == 0xE0) {  // the prefix written into the code itself
    extended = true;
    scan &= 0xFF;
  }
  if (scan > 0xFF) return std::nullopt;
  const std::uint16_t key = (extended ? kExtendedTable : kPlainTable)[scan];
  if (key == 0) return std::nullopt;
  return key;
}

}  // namespace nyro::host::input
