/*
 * Turns an action into text: kind_name maps each ActKind to its name by its position in the enum,
 * and describe adds the fields that matter for that kind as "Name(a,b)", or gives the bare name
 * for kinds that carry none.
 */
#include "ui/native/act.h"

#include <array>

namespace nyro::ui::native {

std::string_view kind_name(ActKind kind) {
  // The names must follow the order of ActKind; too many is a compile error, too few leaves empty
  // names at the end.
  static constexpr std::array<std::string_view, ACT_KINDS> names = {
      "View",         "Tab",      "Sharing", "ShareWindow",    "LinkMake",      "LinkNew",
      "LinkStop",     "CopyCode", "Guest",   "GuestKeyboard",  "Join",          "PlayFound",
      "StopPlay",     "Scan",     "SignIn",  "RecoveryToggle", "SignOut",       "FriendAdd",
      "FriendAnswer", "Connect",  "Approve", "Totp",           "CancelWaiting", "RecoverySeen",
      "Offer",        "Update",   "Install", "InstallLater",   "Toggle",        "Choose",
      "SetValue",     "NewPin",   "Unpair",  "FocusField",    "PlayPin"};
  const auto i = static_cast<std::size_t>(kind);
  // A value outside the table gives "?".
  return i < names.size() ? names[i] : "?";
}

std::string describe(const Act& act) {
  std::string out(kind_name(act.kind));
  std::string args;
  auto add = [&](std::string_view part) {
    if (!args.empty()) args += ',';
    args += part;
  };
  // Connect with text "a" and text2 "b" gives "Connect(a,b)"; a kind not listed below returns its
  // bare name, without parentheses.
  switch (act.kind) {
    case ActKind::View:
    case ActKind::Tab:
    case ActKind::SignIn:
    case ActKind::Offer:
    case ActKind::FocusField:
      add(std::to_string(act.n));
      break;
    case ActKind::GuestKeyboard:
      add(act.text);
      add(std::to_string(act.n));
      break;
    case ActKind::Guest:
    case ActKind::FriendAnswer:
    case ActKind::Approve:
    case ActKind::SetValue:
      add(act.text);
      add(act.word);
      break;
    case ActKind::PlayFound:
    case ActKind::Unpair:
      add(act.text);
      break;
    case ActKind::Connect:
      add(act.text);
      add(act.text2);
      break;
    case ActKind::Totp:
    case ActKind::Toggle:
    case ActKind::Choose:
      add(act.word);
      break;
    default:
      return out;
  }
  return out + "(" + args + ")";
}

}  // namespace nyro::ui::native
