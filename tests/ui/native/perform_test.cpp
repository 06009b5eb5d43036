// What each drawn action sends to the controller's router, what the background actions report,
// and the popups drawn in the window's canvas.
#include "ui/native/perform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "frame_support.h"
#include "ui/native/field_boxes.h"
#include "ui/native/notice.h"
#include "ui/native/popup.h"
#include "ui/native/rows.h"
#include "ui/native/snapshot.h"
#include "ui/native/texts.h"
#include "ui/updates.h"

namespace nyro::ui::native {
namespace {

using testing::fixture_app;

// A router that records every call ("METHOD path body") and the thread it came from, and answers
// from a table by path (an empty JSON object otherwise).
class Recorder final : public Controller {
 public:
  // The router keeps no state of its own, so it reports an empty JSON object.
  std::string state_json() override { return "{}"; }
  std::string route(std::string_view method, std::string_view path,
                    std::string_view body) override {
    // The lock is needed because route is also called from background action threads, while
    // calls() and threads() read the same vectors from the test's thread.
    std::lock_guard lock(mutex_);
    // Each record is method, path and body joined by single spaces. An empty body therefore leaves
    // a trailing space, as in "POST /api/host/stop ", and the expected call lists depend on that
    // exact form.
    calls_.push_back(std::string(method) + " " + std::string(path) + " " + std::string(body));
    // The thread id is pushed at the same index as its call, so a test can check the threads of
    // just the calls that come after a given count.
    threads_.push_back(std::this_thread::get_id());
    // Replies are matched on the path alone; method and body are ignored. So one "/api/cloud"
    // reply answers sign-in, friend and code actions alike.
    const auto it = replies.find(std::string(path));
    return it != replies.end() ? it->second : "{}";
  }
  void polled() override {}
  bool stay_when_closed() override { return false; }

  // Returns a copy taken under the lock, so the caller can read it while background threads keep
  // appending.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // The table is read under the lock but written without it, so the tests fill it before the first
  // perform starts any thread.
  std::map<std::string, std::string> replies;

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

// Edit boxes held in memory.
class Boxes final : public FieldBoxes {
 public:
  // operator[] inserts an empty string for a field that was never typed into. An untouched box
  // therefore reads as empty, which is how "FriendAdd empty" sends nothing.
  std::string text(Field f) override { return texts[f]; }
  // The entry is emptied, not erased, so tests read it back as "" to see that a box was cleared
  // once its text was sent.
  void clear(Field f) override { texts[f].clear(); }
  // Only the last focused field is kept; FocusField is checked against it.
  void focus(Field f) override { focused = f; }
  std::map<Field, std::string> texts;
  std::optional<Field> focused;
};

// The settings hold strings, including "true" for swap_ab, which the toggle cases flip.
// host.running is true, so Sharing stops by default. The offer code is what "Offer join" plays.
Json fixture_state() {
  return parse(R"({
    "settings": {"lang": "en", "theme": "dark", "gamepad": "1", "rumble": "0", "swap_ab": "true",
                 "share_exe": "", "quit_hold": "1000"},
    "host": {"running": true, "link": "https://example.net/j#key"},
    "cloud": {"recovery": ""},
    "offer": "NYRO-ABCD-EFGH"
  })");
}

// The members are built in the order declared, so the lambdas' targets and the mutex exist before
// actions. Destruction runs in reverse, so actions goes first. Since the Actions owner waits for
// its actions to end, no background thread can touch the freed vectors or mutex.
struct Rig {
  std::shared_ptr<Recorder> router = std::make_shared<Recorder>();
  std::vector<std::string> copied;
  std::vector<std::string> account_errors;
  int refreshes = 0;
  std::mutex mutex;
  // The copy port takes no lock: CopyCode copies on the calling thread, because the clipboard test
  // reads copied without joining first. It reports success by returning true.
  Actions actions{router, ActionPorts{[this](const std::string& t) {
                                        copied.push_back(t);
                                        return true;
                                      },
                                      [this](const std::string& e) {
                                        // Account errors can arrive from background threads, so
                                        // they are pushed under the Rig's mutex.
                                        std::lock_guard lock(mutex);
                                        account_errors.push_back(e);
                                      },
                                      [this] {
                                        // Each background action refreshes once when it ends; the
                                        // outcome test expects exactly 1 per action.
                                        std::lock_guard lock(mutex);
                                        ++refreshes;
                                      }}};
};

// One row of the table: an action, the text typed into boxes beforehand, and the router calls
// expected in order.
struct PerformCase {
  const char* name;
  Act act;
  std::map<Field, std::string> boxes;
  std::vector<std::string> calls;
  // With a popup open after the action: the entry to choose.
  std::optional<std::size_t> choose = std::nullopt;
  // This is applied as a JSON merge patch over fixture_state. For example,
  // {"host":{"running":false}} turns Sharing from stop into start.
  Json state_change = Json::object();
};

// Each case gets a fresh Rig, window and boxes, so no call or state carries over. The kinds vector
// then fails the test for any action kind left without a case.
TEST(Perform, EachActionSendsExactlyItsRouterCalls) {
  // An empty call list means the action stays in the window, or its input failed a check. For
  // example, "Join empty" has only spaces. Toggles send the flipped value: "1" becomes 0, while
  // "0", "true" or a missing key become 1.
  const std::vector<PerformCase> cases = {
      {"View", Act::view(2), {}, {}},
      {"Tab", Act::tab(3), {}, {}},
      {"Sharing while running stops", Act::of(ActKind::Sharing), {}, {"POST /api/host/stop "}},
      {"Sharing while stopped starts",
       Act::of(ActKind::Sharing),
       {},
       {"POST /api/host/start "},
       std::nullopt,
       {{"host", {{"running", false}}}}},
      {"ShareWindow whole screen",
       Act::of(ActKind::ShareWindow),
       {},
       {"GET /api/windows ", "POST /api/share hwnd=0"},
       0},
      {"ShareWindow a window",
       Act::of(ActKind::ShareWindow),
       {},
       {"GET /api/windows ", "POST /api/share hwnd=0x2a00001"},
       2},
      {"LinkMake", Act::of(ActKind::LinkMake), {}, {"POST /api/link action=new"}},
      {"LinkNew", Act::of(ActKind::LinkNew), {}, {"POST /api/link action=new"}},
      {"LinkStop", Act::of(ActKind::LinkStop), {}, {"POST /api/link action=off"}},
      {"CopyCode", Act::of(ActKind::CopyCode), {}, {}},
      {"Guest kick",
       Act::guest("t/1 2", "kick"),
       {},
       {"POST /api/guest action=kick&token=t%2F1%202"}},
      {"GuestKeyboard",
       Act::guest_keyboard("tok", true),
       {},
       {"POST /api/guest action=kbm&token=tok&on=1"}},
      {"Join trims",
       Act::of(ActKind::Join),
       {{Field::JoinCode, "  NYRO-AB CD \t"}},
       {"POST /api/play addr=NYRO-AB%20CD"}},
      {"Join empty", Act::of(ActKind::Join), {{Field::JoinCode, "   "}}, {}},
      {"PlayFound",
       Act::play_found("10.0.0.7:47810"),
       {},
       {"POST /api/play addr=10.0.0.7%3A47810"}},
      // The PIN goes with the address the player was given, cleaned as the player takes it.
      {"PlayPin",
       Act::of(ActKind::PlayPin),
       {{Field::PlayPin, " 48a2 913\u0661 "}},
       {"POST /api/play addr=10.78.0.1%3A47810&pin=482913"},
       std::nullopt,
       {{"play", {{"target", "10.78.0.1:47810"}, {"need_pin", true}}}}},
      {"PlayPin without a PIN", Act::of(ActKind::PlayPin), {{Field::PlayPin, " "}}, {},
       std::nullopt, {{"play", {{"target", "10.78.0.1:47810"}, {"need_pin", true}}}}},
      {"StopPlay", Act::of(ActKind::StopPlay), {}, {"POST /api/play/stop "}},
      {"Scan", Act::of(ActKind::Scan), {}, {"POST /api/discover "}},
      {"SignIn",
       Act::sign_in(false),
       {{Field::User, "  Ali.B "}, {Field::Password, " p&ss "}, {Field::Recovery, "r 1"}},
       {"POST /api/cloud action=login&user=ali.b&pass=%20p%26ss%20&recovery=r%201"}},
      {"SignIn create",
       Act::sign_in(true),
       {{Field::User, "ali"}, {Field::Password, "pw"}},
       {"POST /api/cloud action=register&user=ali&pass=pw&recovery="}},
      {"SignIn without password", Act::sign_in(false), {{Field::User, "ali"}}, {}},
      {"RecoveryToggle", Act::of(ActKind::RecoveryToggle), {}, {}},
      {"SignOut", Act::of(ActKind::SignOut), {}, {"POST /api/cloud action=logout"}},
      {"FriendAdd",
       Act::of(ActKind::FriendAdd),
       {{Field::FriendName, " Sara "}},
       {"POST /api/cloud action=friend_add&user=sara"}},
      {"FriendAdd empty", Act::of(ActKind::FriendAdd), {}, {}},
      {"FriendAnswer",
       Act::friend_answer("sara", "friend_accept"),
       {},
       {"POST /api/cloud action=friend_accept&user=sara"}},
      {"Connect",
       Act::connect("sara", "dev 1"),
       {},
       {"POST /api/cloud action=connect&user=sara&device=dev%201"}},
      {"Approve",
       Act::approve("a+1", "once"),
       {},
       {"POST /api/cloud action=approve&id=a%2B1&mode=once"}},
      {"Totp setup", Act::totp("setup"), {}, {"POST /api/cloud action=totp_setup"}},
      {"Totp confirm",
       Act::totp("confirm"),
       {{Field::AuthCode, " 123456 "}},
       {"POST /api/cloud action=totp_confirm&code=123456"}},
      {"Totp login",
       Act::totp("login"),
       {{Field::AuthCode, "654321"}},
       {"POST /api/cloud action=totp_code&code=654321"}},
      {"Totp off",
       Act::totp("off"),
       {{Field::AuthCode, "111111"}},
       {"POST /api/cloud action=totp_off&code=111111"}},
      {"Totp off without code", Act::totp("off"), {}, {}},
      {"Totp cancel", Act::totp("cancel"), {}, {"POST /api/cloud action=totp_cancel"}},
      {"CancelWaiting",
       Act::of(ActKind::CancelWaiting),
       {},
       {"POST /api/cloud action=cancel_waiting"}},
      {"RecoverySeen",
       Act::of(ActKind::RecoverySeen),
       {},
       {"POST /api/cloud action=recovery_seen"}},
      {"Offer join",
       Act::offer(true),
       {},
       {"POST /api/offer_dismiss ", "POST /api/play addr=NYRO-ABCD-EFGH"}},
      {"Offer no", Act::offer(false), {}, {"POST /api/offer_dismiss "}},
      {"Update", Act::of(ActKind::Update), {}, {"POST /api/update "}},
      {"Install", Act::of(ActKind::Install), {}, {"POST /api/install "}},
      {"InstallLater", Act::of(ActKind::InstallLater), {}, {}},
      {"Toggle 1 to 0", Act::toggle("gamepad"), {}, {"POST /api/settings gamepad=0"}},
      {"Toggle 0 to 1", Act::toggle("rumble"), {}, {"POST /api/settings rumble=1"}},
      {"Toggle true to 1", Act::toggle("swap_ab"), {}, {"POST /api/settings swap_ab=1"}},
      {"Toggle missing to 1", Act::toggle("swap_xy"), {}, {"POST /api/settings swap_xy=1"}},
      {"Toggle of the account record",
       Act::toggle("friends_can_join"),
       {},
       {"POST /api/settings friends_can_join=1", "POST /api/cloud action=device"}},
      {"Choose", Act::choose("quit_hold"), {}, {"POST /api/settings quit_hold=2000"}, 2},
      {"Choose unknown key", Act::choose("nothing"), {}, {}},
      {"SetValue", Act::set_value("4f8cff", "accent"), {}, {"POST /api/settings accent=4f8cff"}},
      {"NewPin", Act::of(ActKind::NewPin), {}, {"POST /api/pin/new "}},
      {"Unpair", Act::unpair("dev#9"), {}, {"POST /api/unpair id=dev%239"}},
      {"FocusField", Act::focus_field(Field::RelayServer), {}, {}},
  };
  // Indexed by the numeric value of ActKind; ACT_KINDS is its count.
  std::vector<bool> kinds(ACT_KINDS, false);
  for (const PerformCase& c : cases) {
    SCOPED_TRACE(c.name);
    kinds[static_cast<std::size_t>(c.act.kind)] = true;
    Rig rig;
    // The picker lists the whole screen first (hwnd=0) and then these windows. So choosing entry 2
    // sends "hwnd=0x2a00001" and entry 0 sends "hwnd=0".
    rig.router->replies["/api/windows"] =
        R"([{"hwnd":"0x1c00003","title":"Terminal","exe":"xterm"},)"
        R"({"hwnd":"0x2a00001","title":"Game","exe":"game.x86_64"}])";
    Json state = fixture_state();
    // Nested objects merge, so adding a "play" object leaves the settings and host untouched.
    state.merge_patch(c.state_change);
    auto app = fixture_app(state);
    Boxes boxes;
    boxes.texts = c.boxes;
    // The window holds a raw pointer to this local Boxes. The join below must run before it goes
    // out of scope, since background actions may still read it.
    app->boxes = &boxes;
    rig.actions.perform(*app, c.act);
    // For these cases perform only opens a popup. The router call comes from popup_choose, with
    // lit set to the entry to pick.
    if (c.choose) {
      ASSERT_TRUE(popup_open(*app));
      app->popup->lit = *c.choose;
      popup_choose(*app);
    }
    // Every case ends with no popup: either none was opened, or choosing closed it.
    EXPECT_FALSE(popup_open(*app));
    // Waits for the background actions, so every call they make is recorded before the comparison.
    rig.actions.join();
    EXPECT_EQ(rig.router->calls(), c.calls);
  }
  // Each ActKind value must have appeared in at least one case.
  for (int k = 0; k < ACT_KINDS; ++k)
    EXPECT_TRUE(kinds[k]) << kind_name(static_cast<ActKind>(k)) << " has no case";
}

// The view, tab, recovery, install and focus actions change only the window. Sent boxes are
// emptied, and CopyCode chooses what to copy.
TEST(Perform, WindowFieldsBoxesAndClipboard) {
  Rig rig;
  Json state = fixture_state();
  auto app = fixture_app(state);
  Boxes boxes;
  boxes.texts = {{Field::Password, "secret"},
                 {Field::User, "ali"},
                 {Field::AuthCode, "123456"},
                 {Field::FriendName, "sara"}};
  app->boxes = &boxes;
  // An error notice is set so the view change can be seen to empty its text but keep its flag.
  set_notice("old", true);

  // Switching the view empties the notice text.
  rig.actions.perform(*app, Act::view(1));
  EXPECT_EQ(app->view, 1);
  EXPECT_EQ(current_notice().text, "");
  EXPECT_TRUE(current_notice().error);  // the flag stays
  rig.actions.perform(*app, Act::tab(2));
  EXPECT_EQ(app->tab, 2u);
  // RecoveryToggle and InstallLater set window flags without calling the router, as their empty
  // call lists in the table also show.
  rig.actions.perform(*app, Act::of(ActKind::RecoveryToggle));
  EXPECT_TRUE(app->recovery_open);
  rig.actions.perform(*app, Act::of(ActKind::InstallLater));
  EXPECT_TRUE(app->install_hidden);
  rig.actions.perform(*app, Act::focus_field(Field::MicDevice));
  EXPECT_EQ(boxes.focused, Field::MicDevice);

  // The password, the friend's name and the code are emptied once sent; the user name stays.
  rig.actions.perform(*app, Act::sign_in(false));
  // Sign-in keeps the user name, while FriendAdd and the code confirmation empty their boxes.
  rig.actions.perform(*app, Act::of(ActKind::FriendAdd));
  rig.actions.perform(*app, Act::totp("confirm"));
  // These checks come before join, so the boxes are emptied on the calling thread as the request
  // is handed off.
  EXPECT_EQ(boxes.texts[Field::Password], "");
  EXPECT_EQ(boxes.texts[Field::FriendName], "");
  EXPECT_EQ(boxes.texts[Field::AuthCode], "");
  EXPECT_EQ(boxes.texts[Field::User], "ali");
  // Join so that FriendAdd's background notice is written before the notice is reset below.
  rig.actions.join();

  // The recovery code wins over the invite; with neither nothing is copied or noted.
  rig.actions.perform(*app, Act::of(ActKind::CopyCode));
  // With a recovery code present, CopyCode copies it instead of the invite link.
  app->last_json["cloud"]["recovery"] = "ABCD-EFGH";
  rig.actions.perform(*app, Act::of(ActKind::CopyCode));
  app->last_json["cloud"]["recovery"] = "";
  // With both the recovery code and the link empty, the third CopyCode has nothing to copy.
  app->last_json["host"]["link"] = "";
  // The notice is reset so the check below shows that the empty CopyCode left no notice.
  set_notice("", false);
  rig.actions.perform(*app, Act::of(ActKind::CopyCode));
  // Two copies: the link first, then the recovery code; the third attempt added nothing.
  EXPECT_EQ(rig.copied, (std::vector<std::string>{"https://example.net/j#key", "ABCD-EFGH"}));
  EXPECT_EQ(current_notice().text, "");
}

// Nothing the window asks for waits on the router on the window's thread except the settings,
// the guest's keyboard, the account's small notes and the window list.
TEST(Perform, SlowRequestsNeverRunOnTheWindowsThread) {
  // Each of these must reach the router from a thread other than the test's own.
  const std::vector<Act> slow = {
      Act::of(ActKind::Sharing),   Act::of(ActKind::LinkMake),
      Act::of(ActKind::LinkStop),  Act::guest("t", "accept"),
      Act::of(ActKind::Join),      Act::play_found("10.0.0.2"),
      Act::of(ActKind::StopPlay),  Act::of(ActKind::Scan),
      Act::sign_in(false),         Act::of(ActKind::SignOut),
      Act::of(ActKind::FriendAdd), Act::friend_answer("s", "friend_remove"),
      Act::connect("s", "d"),      Act::approve("i", "deny"),
      Act::totp("setup"),          Act::offer(true),
      Act::of(ActKind::Install),   Act::of(ActKind::NewPin),
      Act::of(ActKind::PlayPin)};
  Rig rig;
  auto app = fixture_app(fixture_state());
  Boxes boxes;
  // The boxes are filled so Join, PlayPin, SignIn and FriendAdd pass their empty-input checks and
  // send a request.
  boxes.texts = {{Field::JoinCode, "1.2.3.4"},
                 {Field::PlayPin, "123456"},
                 {Field::User, "u"},
                 {Field::Password, "p"},
                 {Field::FriendName, "f"}};
  app->boxes = &boxes;
  for (const Act& act : slow) {
    // Calls are counted first, so only this action's calls are checked.
    const std::size_t before = rig.router->calls().size();
    rig.actions.perform(*app, act);
    rig.actions.join();
    const std::vector<std::thread::id> threads = rig.router->threads();
    // At least one new call is required; an action that sent nothing would otherwise pass with no
    // thread to check.
    ASSERT_GT(threads.size(), before) << describe(act);
    for (std::size_t i = before; i < threads.size(); ++i)
      EXPECT_NE(threads[i], std::this_thread::get_id()) << describe(act);
  }
}

// reply is returned for both "/api/cloud" and "/api/install". arabic sets the process-wide
// language. go_main is the expected value of GO_MAIN after the action.
struct Outcome {
  const char* name;
  Act act;
  std::string reply;
  bool arabic;
  Notice notice;
  std::vector<std::string> account_errors;
  bool go_main = false;
};

TEST(Perform, BackgroundActionsReportTheirOutcome) {
  const Texts& t = texts();
  // A refused sign-in or code reports the server's error to the account port. An accepted code and
  // a cancelled set-up report an empty error, while an accepted sign-in reports none. Only the
  // accepted sign-in and the accepted code set GO_MAIN.
  const std::vector<Outcome> cases = {
      {"sign-in refused",
       Act::sign_in(false),
       R"({"error":"wrong password"})",
       false,
       {"", false},
       {"wrong password"}},
      {"sign-in accepted", Act::sign_in(false), R"({"ok":true})", false, {"", false}, {}, true},
      {"friend request sent, English",
       Act::of(ActKind::FriendAdd),
       "{}",
       false,
       {t.get(false, "requestSent"), false},
       {}},
      {"friend request sent, Arabic",
       Act::of(ActKind::FriendAdd),
       "{}",
       true,
       {t.get(true, "requestSent"), false},
       {}},
      {"friend request refused",
       Act::of(ActKind::FriendAdd),
       R"({"error":"denied"})",
       true,
       {explain(t, true, "denied"), true},
       {}},
      {"connect refused",
       Act::connect("s", "d"),
       R"({"error":"not friends"})",
       false,
       {explain(t, false, "not friends"), true},
       {}},
      {"connect made", Act::connect("s", "d"), "{}", false, {"", false}, {}},
      {"code accepted", Act::totp("login"), "{}", false, {"", false}, {""}, true},
      {"code refused",
       Act::totp("login"),
       R"({"error":"bad code"})",
       false,
       {"", false},
       {"bad code"}},
      {"set-up cancelled", Act::totp("cancel"), "{}", false, {"", false}, {""}},
      {"install refused",
       Act::of(ActKind::Install),
       R"({"error":"no room left"})",
       false,
       {"no room left", true},
       {}},
      {"install refused during a stream, Arabic",
       Act::of(ActKind::Install),
       R"({"error":")" + std::string(kStreamRunning) + R"("})",
       true,
       {t.get(true, "eStreaming"), true},
       {}},
      {"install refused during a stream, English",
       Act::of(ActKind::Install),
       R"({"error":")" + std::string(kStreamRunning) + R"("})",
       false,
       {t.get(false, "eStreaming"), true},
       {}},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Each case reaches only one of the two paths, so both get the same reply.
    rig.router->replies["/api/cloud"] = c.reply;
    rig.router->replies["/api/install"] = c.reply;
    auto app = fixture_app(fixture_state());
    // The window's own record says English: the threads follow the process-wide language.
    app->rtl = false;
    // Background threads pick their texts from this process-wide setting, not from the window's
    // rtl.
    set_window_arabic(c.arabic);
    Boxes boxes;
    boxes.texts = {{Field::User, "u"},
                   {Field::Password, "p"},
                   {Field::FriendName, "f"},
                   {Field::AuthCode, "123456"}};
    app->boxes = &boxes;
    // The notice and GO_MAIN are global and outlive each case, so both are reset first.
    set_notice("", false);
    GO_MAIN.store(false);
    rig.actions.perform(*app, c.act);
    rig.actions.join();
    EXPECT_EQ(current_notice().text, c.notice.text);
    EXPECT_EQ(current_notice().error, c.notice.error);
    EXPECT_EQ(rig.account_errors, c.account_errors);
    // exchange clears the flag again while reading it.
    EXPECT_EQ(GO_MAIN.exchange(false), c.go_main);
    // Exactly one refresh follows every background action, whatever the reply.
    EXPECT_EQ(rig.refreshes, 1);
  }
  // The loop leaves English set by its last case; this sets the process-wide language back to
  // Arabic for later tests.
  set_window_arabic(true);
}

// Scan sets scanning at once on the calling thread, and the search's thread raises SCAN_DONE when
// it returns. The window clears scanning only when a snapshot sees that flag.
TEST(Perform, ScanEndsWhenTheSearchReturns) {
  Rig rig;
  auto app = fixture_app(fixture_state());
  SCAN_DONE.store(false);
  rig.actions.perform(*app, Act::of(ActKind::Scan));
  EXPECT_TRUE(app->scanning);
  rig.actions.join();
  EXPECT_TRUE(SCAN_DONE.load());
  snapshot(*app, *rig.router, false);
  EXPECT_FALSE(app->scanning);
}

// No join is called here. Leaving the scope destroys Actions, which must wait for all eight
// background requests before the counts are read.
TEST(Perform, OwnerWaitsForItsActionsToEnd) {
  auto router = std::make_shared<Recorder>();
  // Atomic because the refresh port runs on the background threads.
  std::atomic<int> refreshed{0};
  {
    // The copy and account-error ports are null; Sharing uses neither.
    Actions actions(router, ActionPorts{nullptr, nullptr, [&] { ++refreshed; }});
    auto app = fixture_app(fixture_state());
    // The state keeps host.running true, so each of the eight sends a stop.
    for (int i = 0; i < 8; ++i) actions.perform(*app, Act::of(ActKind::Sharing));
  }
  EXPECT_EQ(refreshed.load(), 8);
  EXPECT_EQ(router->calls().size(), 8u);
}

// ---- popups

std::filesystem::path shots() {
  // create_directories does nothing if the folder exists. The PNGs written here are for looking at
  // by eye and are not compared.
  const auto dir = std::filesystem::current_path() / "popup_shots";
  std::filesystem::create_directories(dir);
  return dir;
}

// Every choice shows its value whole, in its row and in its open list, in both languages; the
// current value's entry reads clearly in both themes.
TEST(Popup, ChoicesShowTheirValuesWholeAndReadable) {
  // Relative luminance of a 0xRRGGBB pixel using the Rec. 709 weights on unlinearised channels,
  // scaled to 0..1. White 0xFFFFFF gives 1.0 and black gives 0.
  const auto lum = [](std::uint32_t c) {
    return (0.2126f * static_cast<float>((c >> 16) & 0xFF) +
            0.7152f * static_cast<float>((c >> 8) & 0xFF) +
            0.0722f * static_cast<float>(c & 0xFF)) /
           255.0f;
  };
  // Covers both languages, tabs 0 to 3, every Choice row and every value. The light theme is
  // checked only for each row's first value, to keep the run short.
  for (const std::string lang : {"en", "ar"}) {
    for (unsigned tab = 0; tab < 4; ++tab) {
      for (const Row& row : rows(tab)) {
        if (row.kind != RowKind::Choice) continue;
        for (const auto& [value, label] : row.choices) {
          for (const std::string theme : {"dark", "light"}) {
            if (theme == "light" && value != row.choices.front().first) continue;
            Rig rig;
            Json state = fixture_state();
            state["settings"]["lang"] = lang;
            state["settings"]["theme"] = theme;
            // Makes this value the current one, so the popup marks its entry.
            state["settings"][std::string(row.key)] = std::string(value);
            // Removing the offer keeps its dialog from covering the settings.
            state.erase("offer");
            auto app = fixture_app(state);
            app->view = 2;
            app->tab = tab;
            // A render comes first because choosing anchors the popup on the row's drawn control,
            // and the drawn texts are checked for cuts.
            testing::Surface first(render(*app, 960, 1400, 1));
            const std::string where =
                lang + " " + theme + " " + std::string(row.key) + "=" + std::string(value);
            for (const DrawnText& d : app->drawn) EXPECT_FALSE(d.cut) << where << ": " << d.text;
            rig.actions.perform(*app, Act::choose(row.key));
            ASSERT_TRUE(popup_open(*app)) << where;
            testing::Surface shown(render(*app, 960, 1400, 1));
            for (const DrawnText& d : app->drawn)
              EXPECT_FALSE(d.cut) << where << " (open): " << d.text;
            // Only one PNG per language and theme is written, for the first value of quit_combo.
            if (row.key == "quit_combo" && value == row.choices[0].first)
              cairo_surface_write_to_png(
                  shown.s, (shots() / ("quit_combo_" + lang + "_" + theme + ".png")).c_str());
            // The current entry's label stands out from its entry (the tick's side left out).
            ASSERT_TRUE(app->popup->current.has_value()) << where;
            const R item = app->popup->items[*app->popup->current];
            // The sampled span leaves out 34 px on the tick's side (left in English, right in
            // Arabic) and 10 px on the other. For an entry at x=100 with w=200 in English, it runs
            // from 134 to 290.
            const float from = lang == "ar" ? item.x + 10 : item.x + 34;
            const float to = lang == "ar" ? item.x + item.w - 34 : item.x + item.w - 10;
            // The entry's own background is taken from its middle column, 3 px below its top edge.
            const float ground = lum(shown.at(item.x + item.w / 2, item.y + 3));
            float contrast = 0;
            // Rows 4 px in from the top and bottom are scanned. The largest luminance difference
            // from the background must exceed 0.5.
            for (float px = from; px < to; ++px)
              for (float py = item.y + 4; py < item.y + item.h - 4; ++py)
                contrast = std::max(contrast, std::abs(lum(shown.at(px, py)) - ground));
            EXPECT_GT(contrast, 0.5f) << where;
          }
        }
      }
    }
  }
  // A state without the setting (an older controller's) shows the setting's default, in the
  // row and as the list's current entry.
  Rig rig;
  Json state = fixture_state();
  state.erase("offer");
  // Removing quit_combo leaves the window to fall back on the setting's default.
  state["settings"].erase("quit_combo");
  auto app = fixture_app(state);
  app->view = 2;
  app->tab = 1;
  testing::Surface first(render(*app, 1320, 860, 1));
  EXPECT_TRUE(std::any_of(app->drawn.begin(), app->drawn.end(), [](const DrawnText& d) {
    // A Choice row draws its value behind a "▾" and two spaces.
    return d.text == "▾  Start + Back + LB + RB";
  }));
  rig.actions.perform(*app, Act::choose("quit_combo"));
  ASSERT_TRUE(popup_open(*app));
  // The default is the list's first entry.
  EXPECT_EQ(app->popup->current, std::optional<std::size_t>(0));
}

TEST(Popup, OpensAtItsHitMirroredChoosesByClickAndBlocksTheRest) {
  for (const std::string lang : {"en", "ar"}) {
    SCOPED_TRACE(lang);
    Rig rig;
    Json state = fixture_state();
    state["settings"]["lang"] = lang;
    state.erase("offer");  // no dialog over the settings
    auto app = fixture_app(state);
    app->view = 2;
    app->tab = 1;
    // Renders first so the row's control exists for anchor_of.
    testing::Surface first(render(*app, 1320, 860, 1));
    // The anchor is the rectangle of the hit for this action; its height of more than 1 tells it
    // apart from the fallback.
    const R anchor = anchor_of(*app, Act::choose("quit_hold"));
    ASSERT_GT(anchor.h, 1.0f);  // the row's own control, not the fallback

    rig.actions.perform(*app, Act::choose("quit_hold"));
    ASSERT_TRUE(popup_open(*app));
    testing::Surface shown(render(*app, 1320, 860, 1));
    cairo_surface_write_to_png(shown.s, (shots() / ("choice_" + lang + ".png")).c_str());
    const std::vector<R>& items = app->popup->items;
    // quit_hold offers three values.
    ASSERT_EQ(items.size(), 3u);
    // Below its hit, lined up with the hit's start edge (the right edge in Arabic).
    EXPECT_GE(items[0].y, anchor.y + anchor.h);
    if (lang == "en")
      EXPECT_FLOAT_EQ(items[0].x, anchor.x);
    else
      EXPECT_FLOAT_EQ(items[0].x + items[0].w, anchor.x + anchor.w);
    EXPECT_EQ(app->popup->current, 1u);  // "1000"

    // A click on a hit beneath (outside the popup) only closes it.
    const R hit = anchor_of(*app, Act::toggle("gamepad"));
    // The click is spent (true) even though it falls outside the popup; it closes the popup and
    // sends nothing.
    EXPECT_TRUE(popup_click(*app, hit.x + 2, hit.y + 2));
    EXPECT_FALSE(popup_open(*app));
    EXPECT_TRUE(rig.router->calls().empty());

    // Opened again, a click on the third entry chooses it.
    rig.actions.perform(*app, Act::choose("quit_hold"));
    // A render lays out the reopened popup's entry rectangles before one of them is clicked.
    testing::Surface again(render(*app, 1320, 860, 1));
    const R third = app->popup->items[2];
    EXPECT_TRUE(popup_click(*app, third.x + third.w / 2, third.y + third.h / 2));
    EXPECT_FALSE(popup_open(*app));
    // The third entry is 2000, the same value the table's "Choose" case gets with lit set to 2.
    EXPECT_EQ(rig.router->calls(), (std::vector<std::string>{"POST /api/settings quit_hold=2000"}));
    EXPECT_FALSE(popup_click(*app, third.x + 1, third.y + 1));  // nothing open: not spent
  }
}

TEST(Popup, KeysMoveWrapChooseAndClose) {
  Rig rig;
  Json state = fixture_state();
  state.erase("offer");
  auto app = fixture_app(state);
  app->view = 2;
  testing::Surface s(render(*app, 1320, 860, 1));
  // The fixture's theme is dark, so its entry is lit first.
  rig.actions.perform(*app, Act::choose("theme"));
  ASSERT_TRUE(popup_open(*app));
  EXPECT_EQ(app->popup->labels,
            (std::vector<std::string>{app->t("dark"), app->t("light")}));  // "@" labels translated
  EXPECT_EQ(app->popup->lit, 0u);                                          // the current entry
  // Moving up from the first of two entries wraps to the last.
  popup_move(*app, -1);
  EXPECT_EQ(app->popup->lit, 1u);
  // Moving down from the last wraps back to the first.
  popup_move(*app, 1);
  EXPECT_EQ(app->popup->lit, 0u);
  popup_close(*app);
  EXPECT_FALSE(popup_open(*app));
  rig.actions.perform(*app, Act::choose("theme"));
  // The list reopens on the current entry, so one step down lights "light".
  popup_move(*app, 1);
  popup_choose(*app);
  EXPECT_EQ(rig.router->calls(), (std::vector<std::string>{"POST /api/settings theme=light"}));
}

TEST(Popup, WindowPickerMarksTheSharedProgram) {
  struct PickerCase {
    std::string share_exe;
    std::optional<std::size_t> current;
  };
  // An empty share_exe marks entry 0, the whole screen. "GAME.x86_64" marks the game's entry (2)
  // despite the different case, and an exe that matches no window marks none.
  for (const PickerCase& c : std::vector<PickerCase>{{"", 0}, {"GAME.x86_64", 2}, {"other", {}}}) {
    Rig rig;
    rig.router->replies["/api/windows"] = R"([{"hwnd":"1","title":"Terminal","exe":"xterm"},)"
                                          R"({"hwnd":"2","title":")" +
                                          std::string(60, 'a') + R"(","exe":"game.x86_64"}])";
    Json state = fixture_state();
    state["settings"]["share_exe"] = c.share_exe;
    auto app = fixture_app(state);
    rig.actions.perform(*app, Act::of(ActKind::ShareWindow));
    ASSERT_TRUE(popup_open(*app));
    EXPECT_EQ(app->popup->current, c.current) << c.share_exe;
    // The title is cut to its first 50 characters, then a spaced middle dot and the exe name.
    EXPECT_EQ(app->popup->labels.at(2), std::string(50, 'a') + "   \u00b7   game.x86_64");
  }
  // A reply that is not a list gives the whole screen alone.
  Rig rig;
  // A reply that does not parse as a list leaves the whole-screen entry alone.
  rig.router->replies["/api/windows"] = "oops";
  auto app = fixture_app(fixture_state());
  rig.actions.perform(*app, Act::of(ActKind::ShareWindow));
  ASSERT_TRUE(popup_open(*app));
  EXPECT_EQ(app->popup->labels.size(), 1u);
}

}  // namespace
}  // namespace nyro::ui::native

namespace nyro::ui::native {
namespace {

// The PIN box plays the same PC again with the PIN: the address the player was given, or, when
// the state names none (an invite shows as a globe), the one this window last asked for; the
// box is emptied once sent, and a PIN without digits sends nothing.
TEST(Perform, PinPlaysTheSamePcAgain) {
  // Each case asks for something first, then sends PlayPin; only PlayPin's calls are compared.
  struct Case {
    const char* name;
    const char* target;   // the state's play target
    Act before;           // what the window asked for first
    const char* typed;    // into the PIN box
    std::vector<std::string> calls;  // after the first request
  };
  // With a globe as target, the address falls back to the trimmed Join box. The Arabic-Indic
  // digits are sent as 123456. Letters alone, or nothing asked with no target, send nothing.
  const Case cases[] = {
      {"found PC", "10.78.0.1:47810", Act::play_found("10.78.0.1:47810"), "482913",
       {"POST /api/play addr=10.78.0.1%3A47810&pin=482913"}},
      {"state names another target than the window asked", "10.0.0.9:47810",
       Act::play_found("10.78.0.1:47810"), "000123",
       {"POST /api/play addr=10.0.0.9%3A47810&pin=000123"}},
      {"typed address, globe in the state", "\U0001F310", Act::of(ActKind::Join), "١٢٣٤٥٦",
       {"POST /api/play addr=192.168.1.20&pin=123456"}},
      {"nothing asked, no target", "", Act::of(ActKind::StopPlay), "123456", {}},
      {"letters only", "10.78.0.1:47810", Act::play_found("10.78.0.1:47810"), "abc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Json state = fixture_state();
    // need_pin with a target is what PlayPin reads to choose its address.
    state["play"] = {{"running", false}, {"need_pin", true}, {"target", c.target},
                     {"error", "the PC asked for its PIN"}};
    auto app = fixture_app(state);
    Boxes boxes;
    // The join box has spaces around the address, so the Join case shows that the address PlayPin
    // remembers is the trimmed one.
    boxes.texts = {{Field::JoinCode, " 192.168.1.20 "}, {Field::PlayPin, c.typed}};
    app->boxes = &boxes;
    // This first request records what the window asked for, which PlayPin may reuse.
    rig.actions.perform(*app, c.before);
    rig.actions.join();
    // The count splits the first request's calls from PlayPin's.
    const std::size_t first = rig.router->calls().size();
    rig.actions.perform(*app, Act::of(ActKind::PlayPin));
    rig.actions.join();
    const std::vector<std::string> all = rig.router->calls();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(first), all.end()), c.calls);
    // Sent: the box is empty for the next try; not sent: what was typed stays.
    EXPECT_EQ(boxes.texts[Field::PlayPin], c.calls.empty() ? std::string(c.typed) : "");
  }
}

}  // namespace
}  // namespace nyro::ui::native
