/*
 * Carries out the Act chosen by a click, a key or the pad. perform switches on the act's kind.
 * Window-only changes are made on App directly, some requests are posted to the controller on the
 * calling thread, and the rest run as background tasks. A task posts its request, runs an optional
 * continuation with the reply, then calls the refresh port. Continuations report through the
 * notice or the account-error port, or set GO_MAIN or SCAN_DONE. share_window and choose open a
 * popup whose pick posts the chosen value.
 */
#include "ui/native/perform.h"

#include <utility>
#include <vector>

#include "clip/clip.h"
#include "cloud/cloud.h"
#include "ui/native/field_boxes.h"
#include "ui/native/fields.h"
#include "ui/native/notice.h"
#include "ui/native/popup.h"
#include "ui/native/rows.h"
#include "ui/native/snapshot.h"
#include "ui/native/texts.h"
#include "ui/native/window.h"

namespace nyro::ui::native {
namespace {

// Lowers ASCII letters only; every other byte, including the bytes of multibyte UTF-8 characters,
// is left as it is.
std::string lowered(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return text;
}

// Fills only the ports left empty. copy returns what clip::set returns. An account error goes to
// the cloud client when cloud::get returns one and is otherwise dropped. refresh calls
// refresh_soon.
ActionPorts with_defaults(ActionPorts ports) {
  if (!ports.copy) ports.copy = [](const std::string& text) { return clip::set(text); };
  if (!ports.account_error) {
    ports.account_error = [](const std::string& error) {
      if (std::shared_ptr<cloud::Cloud> client = cloud::get()) client->set_error(error);
    };
  }
  if (!ports.refresh) ports.refresh = [] { refresh_soon(); };
  return ports;
}

// The texts background threads show, in the window's present language.
std::string text_of(std::string_view key) { return texts().get(window_arabic(), key); }
// An error message from a background reply, explained in the window's present language.
std::string explained(std::string_view error) { return explain(texts(), window_arabic(), error); }

}  // namespace

// Ports get their defaults before they are stored, so the rest of the class calls them without
// checking them.
Actions::Actions(std::shared_ptr<Controller> controller, ActionPorts ports)
    : controller_(std::move(controller)), ports_(with_defaults(std::move(ports))) {}

// The task holds its own copies of the controller pointer and the refresh port. then runs before
// refresh, so whatever it sets is in place when the window refreshes. If the task cannot start,
// the request is never sent and the start error is shown as an error notice.
void Actions::background(std::string path, std::string body,
                         std::function<void(const Json&)> then) {
  Status started =
      background_.start([controller = controller_, refresh = ports_.refresh, path = std::move(path),
                         body = std::move(body), then = std::move(then)] {
        const Json reply = post(*controller, path, body);
        if (then) then(reply);
        refresh();
      });
  if (!started) note(started.error(), true);
}

// Only changes to "name" or "friends_can_join" are followed by a device update to the cloud.
void Actions::after_setting(std::string_view key) {
  if (key == "name" || key == "friends_can_join") background("/api/cloud", "action=device");
}

void Actions::perform(App& app, const Act& act) {
  // Works on a copy of the last state; settings refers into that copy.
  const Json st = app.last_json;
  const Json& settings = member(st, "settings");
  switch (act.kind) {
    case ActKind::View:
      // Leaving a view closes its popup and drops the focus, because the focus is an index into
      // the old view's hits. The notice text is cleared; its error flag stays.
      popup_close(app);
      app.view = static_cast<std::uint8_t>(act.n);
      app.focus.reset();
      clear_notice_text();
      break;
    case ActKind::Tab:
      // Stored as given; settings_view clamps it only for the tab it highlights.
      app.tab = act.n;
      break;
    case ActKind::Sharing:
      // Stops the host when the state says it is running, otherwise starts it.
      background(b(member(st, "host"), "running") ? "/api/host/stop" : "/api/host/start", "");
      break;
    case ActKind::ShareWindow:
      share_window(app, st, act);
      break;
    case ActKind::LinkMake:
    case ActKind::LinkNew:
      background("/api/link", "action=new");
      break;
    case ActKind::LinkStop:
      background("/api/link", "action=off");
      break;
    case ActKind::CopyCode: {
      std::string text = s(member(st, "cloud"), "recovery");
      if (text.empty()) text = s(member(st, "host"), "link");
      // Copies the recovery code when there is one, else the host's link. "copied" is shown only
      // when the copy port reports success; with neither text nothing happens.
      if (!text.empty() && ports_.copy(text)) note(app.t("copied"), false);
      break;
    }
    case ActKind::Guest:
      background("/api/guest", "action=" + std::string(act.word) + "&token=" + enc(act.text));
      break;
    case ActKind::GuestKeyboard:
      // Posted on the calling thread, with no refresh afterwards.
      post(*controller_, "/api/guest",
           "action=kbm&token=" + enc(act.text) + "&on=" + (act.n != 0 ? "1" : "0"));
      break;
    case ActKind::Join: {
      // The code is trimmed and ignored when empty. play_addr is kept so a later PIN can be sent
      // to the same address.
      const std::string addr = trimmed(field_text(app, Field::JoinCode));
      if (addr.empty()) break;
      app.play_addr = addr;
      background("/api/play", "addr=" + enc(addr));
      break;
    }
    case ActKind::PlayFound:
      app.play_addr = act.text;
      background("/api/play", "addr=" + enc(act.text));
      break;
    case ActKind::PlayPin: {
      // The same PC again, now with its PIN: the address the player was given (an invite
      // stands in the state as a globe only, and never asks for a PIN), else the one this
      // window last asked for.
      const std::string pin = pin_digits(field_text(app, Field::PlayPin));
      std::string target = s(member(st, "play"), "target");
      if (target.empty() || target == "\U0001F310") target = app.play_addr;
      // Returns with the PIN field untouched when the PIN or the target is missing.
      if (pin.empty() || target.empty()) return;
      clear_field(app, Field::PlayPin);
      app.play_addr = target;
      background("/api/play", "addr=" + enc(target) + "&pin=" + enc(pin));
      break;
    }
    case ActKind::StopPlay:
      background("/api/play/stop", "");
      break;
    case ActKind::Scan:
      // scanning is set at once; SCAN_DONE is set only after the discovery reply comes back.
      app.scanning = true;
      background("/api/discover", "", [](const Json&) { SCAN_DONE.store(true); });
      break;
    case ActKind::SignIn: {
      // The user name is trimmed and lowered, the password is taken as typed, and the recovery
      // text is sent even when empty. The password field is cleared before the request starts.
      const std::string user = lowered(trimmed(field_text(app, Field::User)));
      const std::string pass = field_text(app, Field::Password);
      const std::string recovery = field_text(app, Field::Recovery);
      if (user.empty() || pass.empty()) return;
      clear_field(app, Field::Password);
      note(app.t("working"), false);
      // n != 0 registers, otherwise it logs in. The reply clears the notice text, then either sets
      // GO_MAIN or passes the error to the account-error port.
      background("/api/cloud",
                 std::string("action=") + (act.n != 0 ? "register" : "login") +
                     "&user=" + enc(user) + "&pass=" + enc(pass) + "&recovery=" + enc(recovery),
                 [account_error = ports_.account_error](const Json& reply) {
                   clear_notice_text();
                   const std::string error = s_field(reply, "error");
                   if (error.empty())
                     GO_MAIN.store(true);
                   else
                     account_error(error);
                 });
      break;
    }
    case ActKind::RecoveryToggle:
      app.recovery_open = !app.recovery_open;
      break;
    case ActKind::SignOut:
      background("/api/cloud", "action=logout");
      break;
    case ActKind::FriendAdd: {
      const std::string user = lowered(trimmed(field_text(app, Field::FriendName)));
      if (user.empty()) break;
      clear_field(app, Field::FriendName);
      // The reply is shown as a notice: "request sent", or the explained error marked as an error.
      background("/api/cloud", "action=friend_add&user=" + enc(user), [](const Json& reply) {
        const std::string error = s_field(reply, "error");
        note(error.empty() ? text_of("requestSent") : explained(error), !error.empty());
      });
      break;
    }
    case ActKind::FriendAnswer:
      background("/api/cloud", "action=" + std::string(act.word) + "&user=" + enc(act.text));
      break;
    case ActKind::Connect:
      note(app.t("connecting2"), false);
      background("/api/cloud", "action=connect&user=" + enc(act.text) + "&device=" + enc(act.text2),
                 [](const Json& reply) {
                   const std::string error = s_field(reply, "error");
                   // On success the "connecting" notice is replaced by an empty one; otherwise by
                   // the explained error.
                   note(error.empty() ? std::string() : explained(error), !error.empty());
                 });
      break;
    case ActKind::Approve:
      background("/api/cloud",
                 "action=approve&id=" + enc(act.text) + "&mode=" + std::string(act.word));
      break;
    case ActKind::Totp: {
      const std::string code = trimmed(field_text(app, Field::AuthCode));
      const std::string_view step = act.word;
      // off, login and confirm need a code and return without sending when it is empty. setup does
      // not need one, and any other word sends totp_cancel.
      if ((step == "off" || step == "login" || step == "confirm") && code.empty()) return;
      clear_field(app, Field::AuthCode);
      std::string body;
      if (step == "off")
        body = "action=totp_off&code=" + enc(code);
      else if (step == "confirm")
        body = "action=totp_confirm&code=" + enc(code);
      else if (step == "login")
        body = "action=totp_code&code=" + enc(code);
      else if (step == "setup")
        body = "action=totp_setup";
      else
        body = "action=totp_cancel";
      background(
          "/api/cloud", std::move(body),
          [account_error = ports_.account_error, login = step == "login"](const Json& reply) {
            const std::string error = s_field(reply, "error");
            account_error(error);
            if (login && error.empty()) GO_MAIN.store(true);
          });
      break;
    }
    case ActKind::CancelWaiting:
      // Posted on the calling thread, like RecoverySeen, Update, Unpair and the settings posts.
      post(*controller_, "/api/cloud", "action=cancel_waiting");
      break;
    case ActKind::RecoverySeen:
      post(*controller_, "/api/cloud", "action=recovery_seen");
      break;
    case ActKind::Offer: {
      // One action, so the dismissal is made before the join.
      const std::string code = s(st, "offer");
      const bool join = act.n != 0;
      Status started =
          background_.start([controller = controller_, refresh = ports_.refresh, code, join] {
            post(*controller, "/api/offer_dismiss", "");
            if (join) post(*controller, "/api/play", "addr=" + enc(code));
            refresh();
          });
      if (!started) note(started.error(), true);
      break;
    }
    case ActKind::Update:
      post(*controller_, "/api/update", "");
      break;
    case ActKind::Install:
      note(app.t("installing"), false);
      // Only a failure is reported; the "installing" notice stays up on success.
      background("/api/install", "", [](const Json& reply) {
        const std::string error = s_field(reply, "error");
        if (!error.empty()) note(explained(error), true);
      });
      break;
    case ActKind::InstallLater:
      app.install_hidden = true;
      break;
    case ActKind::Toggle: {
      const std::string key(act.word);
      // "1" becomes "0"; any other value, missing included, becomes "1".
      const std::string value = s(settings, key) == "1" ? "0" : "1";
      post(*controller_, "/api/settings", key + "=" + value);
      after_setting(key);
      break;
    }
    case ActKind::Choose:
      choose(app, st, act);
      break;
    case ActKind::SetValue:
      // Only the value is URL-encoded; the key from act.word is sent as it is.
      post(*controller_, "/api/settings", std::string(act.word) + "=" + enc(act.text));
      break;
    case ActKind::NewPin:
      background("/api/pin/new", "");
      break;
    case ActKind::Unpair:
      post(*controller_, "/api/unpair", "id=" + enc(act.text));
      break;
    case ActKind::FocusField:
      // Indexes at or beyond FIELD_COUNT are ignored.
      if (act.n < FIELD_COUNT) focus_field(app, static_cast<Field>(act.n));
      break;
  }
}

void Actions::share_window(App& app, const Json& st, const Act& act) {
  // Fetches the window list on the calling thread. A reply that is not an array counts as no
  // windows.
  Json windows = parse(controller_->route("GET", "/api/windows", ""));
  if (!windows.is_array()) windows = Json::array();
  // Entry 0 is the whole screen, sent as hwnd "0". Labels and hwnds grow together, so a popup
  // index picks the matching hwnd.
  std::vector<std::string> labels = {app.t("whole")};
  std::vector<std::string> hwnds = {"0"};
  const std::string exe = lowered(s(member(st, "settings"), "share_exe"));
  std::optional<std::size_t> current;
  // Marks the whole screen when no share_exe is set; otherwise the first window whose exe matches,
  // ignoring ASCII case. With no match, nothing is marked.
  if (exe.empty()) current = 0;
  for (const Json& window : windows) {
    // A label is the title cut to its first 50 characters, a dot separator, then the exe.
    labels.push_back(first_chars(s(window, "title"), 50) + "   \u00b7   " + s(window, "exe"));
    hwnds.push_back(s(window, "hwnd"));
    if (!exe.empty() && !current && lowered(s(window, "exe")) == exe) current = hwnds.size() - 1;
  }
  open_popup(app, std::move(labels), current, anchor_of(app, act),
             [controller = controller_, hwnds = std::move(hwnds)](std::size_t i) {
               post(*controller, "/api/share", "hwnd=" + enc(hwnds.at(i)));
             });
}

void Actions::choose(App& app, const Json& st, const Act& act) {
  // A key with no known choices opens nothing.
  const std::optional<std::vector<Choice>> options = choices_of(act.word);
  if (!options) return;
  const std::string value = choice_value(member(st, "settings"), act.word);
  std::vector<std::string> labels;
  std::vector<std::string> values;
  std::optional<std::size_t> current;
  for (const auto& [option, label] : *options) {
    // A label starting with '@' is a text key and is translated; values stay in step with labels,
    // so index i posts values[i].
    labels.push_back(label.starts_with("@") ? app.t(label.substr(1)) : std::string(label));
    values.emplace_back(option);
    if (!current && option == value) current = values.size() - 1;
  }
  open_popup(app, std::move(labels), current, anchor_of(app, act),
             [this, key = std::string(act.word), values = std::move(values)](std::size_t i) {
               post(*controller_, "/api/settings", key + "=" + enc(values.at(i)));
               after_setting(key);
             });
}

}  // namespace nyro::ui::native
