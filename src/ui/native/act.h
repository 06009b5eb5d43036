// The value of every clickable thing the window draws, and the edit boxes a screen can place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nyro::ui::native {

// One edit box of the window, by number.
enum class Field : std::uint8_t {
  JoinCode = 0,
  FriendName = 1,
  User = 2,
  Password = 3,
  Recovery = 4,
  DeviceName = 5,
  RelayServer = 6,
  CloudServer = 7,
  MicDevice = 8,
  KeyQuit = 9,
  KeyFull = 10,
  KeyMouse = 11,
  AuthCode = 12,
  PlayPin = 13,
};
inline constexpr int FIELD_COUNT = 14;

// The kinds of action, numbered in this order; the settings rows continue the numbering.
enum class ActKind : std::uint8_t {
  View,
  Tab,
  Sharing,
  ShareWindow,
  LinkMake,
  LinkNew,
  LinkStop,
  CopyCode,
  Guest,
  GuestKeyboard,
  Join,
  PlayFound,
  StopPlay,
  Scan,
  SignIn,
  RecoveryToggle,
  SignOut,
  FriendAdd,
  FriendAnswer,
  Connect,
  Approve,
  Totp,
  CancelWaiting,
  RecoverySeen,
  Offer,
  Update,
  Install,
  InstallLater,
  Toggle,
  Choose,
  SetValue,
  NewPin,
  Unpair,
  FocusField,
  PlayPin,
};
inline constexpr int ACT_KINDS = 35;

// An action: its kind and the payload that kind carries. Fields a kind does not use stay at
// their defaults, so two actions are equal exactly when their kinds and payloads are.
//   n:     View (view), Tab (tab), GuestKeyboard (on), SignIn (register), Offer (join),
//          FocusField (field number)
//   text:  Guest, GuestKeyboard (token), PlayFound (address), FriendAnswer, Connect (user),
//          Approve (id), SetValue (value), Unpair (id)
//   text2: Connect (device id)
//   word:  Guest, FriendAnswer, Approve, Totp (action word), Toggle, Choose, SetValue (key)
struct Act {
  ActKind kind = ActKind::View;
  std::uint32_t n = 0;
  std::string text;
  std::string text2;
  std::string_view word;  // always a text of the program itself

  bool operator==(const Act&) const = default;

  static Act of(ActKind kind) { return Act{kind, 0, {}, {}, {}}; }
  static Act view(std::uint8_t v) { return Act{ActKind::View, v, {}, {}, {}}; }
  static Act tab(unsigned t) { return Act{ActKind::Tab, t, {}, {}, {}}; }
  static Act guest(std::string token, std::string_view action) {
    return Act{ActKind::Guest, 0, std::move(token), {}, action};
  }
  static Act guest_keyboard(std::string token, bool on) {
    return Act{ActKind::GuestKeyboard, on ? 1u : 0u, std::move(token), {}, {}};
  }
  static Act play_found(std::string addr) {
    return Act{ActKind::PlayFound, 0, std::move(addr), {}, {}};
  }
  static Act sign_in(bool create) { return Act{ActKind::SignIn, create ? 1u : 0u, {}, {}, {}}; }
  static Act friend_answer(std::string user, std::string_view action) {
    return Act{ActKind::FriendAnswer, 0, std::move(user), {}, action};
  }
  static Act connect(std::string user, std::string device) {
    return Act{ActKind::Connect, 0, std::move(user), std::move(device), {}};
  }
  static Act approve(std::string id, std::string_view mode) {
    return Act{ActKind::Approve, 0, std::move(id), {}, mode};
  }
  static Act totp(std::string_view step) { return Act{ActKind::Totp, 0, {}, {}, step}; }
  static Act offer(bool join) { return Act{ActKind::Offer, join ? 1u : 0u, {}, {}, {}}; }
  static Act toggle(std::string_view key) { return Act{ActKind::Toggle, 0, {}, {}, key}; }
  static Act choose(std::string_view key) { return Act{ActKind::Choose, 0, {}, {}, key}; }
  static Act set_value(std::string value, std::string_view key) {
    return Act{ActKind::SetValue, 0, std::move(value), {}, key};
  }
  static Act unpair(std::string id) { return Act{ActKind::Unpair, 0, std::move(id), {}, {}}; }
  static Act focus_field(Field f) {
    return Act{ActKind::FocusField, static_cast<std::uint32_t>(f), {}, {}, {}};
  }
};

// The kind's name ("View", "Guest", ...).
std::string_view kind_name(ActKind kind);
// A readable form for dumps and test messages: the kind's name and its payload in parentheses,
// for example "Guest(42,accept)" or "View(2)".
std::string describe(const Act& act);

}  // namespace nyro::ui::native
