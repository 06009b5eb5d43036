// One guest's injector with a recording desktop and a simulated pad bus.
#include "host/input/injector.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "host/input/fake_desktop.h"
#include "host/input/fake_pads.h"
#include "host/input/uinput_pads.h"

namespace nyro::host::input {
namespace {

using proto::InputEvent;
using proto::InputRecord;
using proto::InputTag;
using Events = std::vector<std::string>;

// Encodes the records into InputPacket bytes, so each test's input passes through the codec before
// it reaches the injector, as the host's input does.
crypto::Bytes packet(std::vector<InputRecord> records) {
  proto::InputPacket p;
  p.records = std::move(records);
  return p.encode();
}

// Bit 0 of the flags means down and bit 1 means extended. For example, key(3, 0x1D, true, true)
// carries flags 3, which the tag table expects as right Ctrl (97).
InputRecord key(std::uint32_t n, std::int32_t scan, bool down, bool extended = false) {
  return {n, InputEvent{InputTag::Key, scan, (down ? 1 : 0) | (extended ? 2 : 0)}};
}

// A 1920 x 1080 frame showing the desktop area (100, 50)..(1380, 770) one to one after a scale
// of 1.5 (1280 x 720 shown as 1920 x 1080).
stream::Mapping full_mapping() {
  // Maps 1920 frame pixels onto 1280 source pixels, so one frame pixel is 2/3 of a desktop pixel.
  // The expected results follow from this. The middle, 32768, is frame x 960, which gives 100 +
  // 640 = 740. 65535 lands on 1379, the last pixel inside the source and not 1380. content_left
  // and content_top keep their defaults.
  stream::Mapping m;
  m.frame_width = 1920;
  m.frame_height = 1080;
  m.content_right = 1920;
  m.content_bottom = 1080;
  m.source_left = 100;
  m.source_top = 50;
  m.source_right = 1380;
  m.source_bottom = 770;
  m.valid = true;
  return m;
}

// Wires one Injector to a FakeDesktop it owns, to a pad bus (which several Guests may share) and
// to two line sinks collected in out and err.
struct Guest {
  std::shared_ptr<FakePadBus> bus = std::make_shared<FakePadBus>();
  // Points into the FakeDesktop the injector owns. It is valid only while injector lives, and
  // resetting injector leaves it dangling.
  FakeDesktop* desktop = nullptr;
  std::vector<std::string> out, err;
  std::unique_ptr<Injector> injector;

  Guest() { make(); }
  // Lets several Guests plug pads into one bus, so tests can check that their pads stay apart.
  explicit Guest(std::shared_ptr<FakePadBus> shared_bus) : bus(std::move(shared_bus)) { make(); }
  // The raw pointer is taken before the unique_ptr is moved, because d is empty afterwards. The
  // lambdas capture this, so output lands in the out and err of the Guest that built the injector.
  void make() {
    auto d = std::make_unique<FakeDesktop>();
    desktop = d.get();
    injector =
        std::make_unique<Injector>(std::move(d), bus,
                                   Lines{[this](std::string_view t) { out.emplace_back(t); },
                                         [this](std::string_view t) { err.emplace_back(t); }});
  }
  // One InputPacket's payload as the host takes it: through its codec, then to the injector.
  void take(std::span<const std::uint8_t> payload, const stream::Mapping& m = full_mapping(),
            bool allowed = true) {
    // A payload that fails to parse is dropped without reaching the injector. The malformed-packet
    // test relies on this for its empty input.
    if (auto parsed = proto::InputPacket::parse(payload))
      injector->handle_input_packet(*parsed, m, allowed);
  }
  // Returns only the desktop events caused by this one packet, so tests can compare each step
  // apart from earlier ones.
  Events feed(std::vector<InputRecord> records, bool allowed = true,
              const stream::Mapping& m = full_mapping()) {
    // Remembering the count first lets the slice below skip everything already recorded.
    const std::size_t before = desktop->events.size();
    take(packet(std::move(records)), m, allowed);
    return Events(desktop->events.begin() + static_cast<std::ptrdiff_t>(before),
                  desktop->events.end());
  }
};

// Runs each case in a fresh Guest, so record numbers, held keys and wheel remainders never carry
// from one case to the next.
TEST(Injector, EachTagBecomesItsDesktopEvent) {
  struct Case {
    const char* what;
    InputEvent event;
    Events expected;
  };
  // 0x1C with flags 1 is Enter (28), and with flags 3 it is keypad Enter (96). 0x7001E keeps only
  // its low 16 bits, 0x1E, and gives 30. A wheel value of 2147483647 is cut to 100 notches, and
  // buttons 5 and -1 give nothing.
  const Case cases[] = {
      {"letter a down", {InputTag::Key, 0x1E, 1}, {"key 30 down"}},
      {"Enter up", {InputTag::Key, 0x1C, 0}, {"key 28 up"}},
      {"keypad Enter", {InputTag::Key, 0x1C, 3}, {"key 96 down"}},
      {"right Ctrl", {InputTag::Key, 0x1D, 3}, {"key 97 down"}},
      {"right Alt", {InputTag::Key, 0x38, 3}, {"key 100 down"}},
      {"arrow up", {InputTag::Key, 0x48, 3}, {"key 103 down"}},
      {"keypad 8", {InputTag::Key, 0x48, 1}, {"key 72 down"}},
      {"only the low 16 bits of the scan code", {InputTag::Key, 0x7001E, 1}, {"key 30 down"}},
      {"unknown scan code", {InputTag::Key, 0x7F, 1}, {}},
      {"top left of the frame", {InputTag::MoveAbsolute, 0, 0}, {"move 100 50"}},
      {"bottom right of the frame", {InputTag::MoveAbsolute, 65535, 65535}, {"move 1379 769"}},
      {"middle of the frame", {InputTag::MoveAbsolute, 32768, 32768}, {"move 740 410"}},
      {"left button", {InputTag::Button, 0, 1}, {"button 0 down"}},
      {"right button up", {InputTag::Button, 1, 0}, {"button 1 up"}},
      {"second extra button", {InputTag::Button, 4, 7}, {"button 4 down"}},
      {"button 5", {InputTag::Button, 5, 1}, {}},
      {"negative button", {InputTag::Button, -1, 1}, {}},
      {"one notch up", {InputTag::Wheel, 120, 0}, {"wheel 1 v"}},
      {"two notches down", {InputTag::Wheel, -240, 0}, {"wheel -2 v"}},
      {"one notch right", {InputTag::Wheel, 120, 1}, {"wheel 1 h"}},
      {"a huge turn is cut", {InputTag::Wheel, 2147483647, 0}, {"wheel 100 v"}},
      {"relative move", {InputTag::MoveRelative, -3, 7}, {"by -3 7"}},
      {"unknown tag", {9, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    Guest g;
    EXPECT_EQ(g.feed({{1, c.event}}), c.expected) << c.what;
  }
}

TEST(Injector, LetterboxedShareMapsIntoTheWindow) {
  // An 800 x 600 window at (300, 200) shown in a 1920 x 1080 frame: content (240, 0)..(1680, 1080).
  stream::Mapping m;
  m.frame_width = 1920;
  m.frame_height = 1080;
  m.content_left = 240;
  m.content_right = 1680;
  m.content_bottom = 1080;
  m.source_left = 300;
  m.source_top = 200;
  m.source_right = 1100;
  m.source_bottom = 800;
  m.valid = true;
  Guest g;
  EXPECT_EQ(g.feed({{1, {InputTag::MoveAbsolute, 0, 0}},          // black bar: the window's edge
                    {2, {InputTag::MoveAbsolute, 32768, 32768}},  // the middle
                    {3, {InputTag::MoveAbsolute, 65535, 65535}}},
                   true, m),
            (Events{"move 300 200", "move 700 500", "move 1099 799"}));
}

// Absolute moves need a valid mapping, and Mapping{} is not valid, so the first is dropped. A
// relative move ignores the mapping and still passes.
TEST(Injector, MovesWithoutAValidMappingAreDropped) {
  Guest g;
  EXPECT_EQ(g.feed({{1, {InputTag::MoveAbsolute, 100, 100}}}, true, stream::Mapping{}), Events{});
  EXPECT_EQ(g.feed({{2, {InputTag::MoveRelative, 5, 5}}}, true, stream::Mapping{}),
            Events{"by 5 5"});
}

// The injector takes a record only if its number is above every number it has already taken. A
// fresh injector still takes record 0.
TEST(Injector, RecordsAreTakenOnceInNumberOrder) {
  Guest g;
  EXPECT_EQ(g.feed({key(0, 0x1E, true)}), Events{"key 30 down"})
      << "the first event counts, even 0";
  // The player repeats its last events: only the new ones go through.
  EXPECT_EQ(g.feed({key(0, 0x1E, true), key(1, 0x1E, false), key(2, 0x30, true)}),
            (Events{"key 30 up", "key 48 down"}));
  // Both numbers were taken by the previous packet, so the whole resend is dropped.
  EXPECT_EQ(g.feed({key(1, 0x1E, false), key(2, 0x30, true)}), Events{});
  // A skipped record (unknown tag, button 5) still uses up its number.
  EXPECT_EQ(g.feed({{3, {9, 0, 0}}, {4, {InputTag::Button, 5, 1}}}), Events{});
  EXPECT_EQ(g.feed({{4, {InputTag::Button, 0, 1}}}), Events{});
}

// The declared count is larger than the records present, and the parser reads only the three
// complete ones.
TEST(Injector, MalformedPacketsReadNothingPastTheirEnd) {
  Guest g;
  auto whole = packet({key(1, 0x1E, true), key(2, 0x1E, false), key(3, 0x30, true)});
  whole[0] = 8;  // says 8, holds 3
  g.take(whole);
  EXPECT_EQ(g.desktop->events, (Events{"key 30 down", "key 30 up", "key 48 down"}));

  // If the cut packet or the zero-count packet had raised the taken number, record 2 would be
  // dropped at the end. Getting "key 48 down" proves that only record 1 counted.
  Guest h;
  auto short_tail = packet({key(1, 0x1E, true), key(2, 0x30, true)});
  short_tail.resize(short_tail.size() - 1);  // the second record is cut
  h.take(short_tail);
  h.take(std::span<const std::uint8_t>());
  auto none = packet({key(5, 0x1E, true)});
  none[0] = 0;
  h.take(none);
  EXPECT_EQ(h.desktop->events, Events{"key 30 down"});
  EXPECT_EQ(h.feed({key(2, 0x30, true)}), Events{"key 48 down"}) << "the cut record was not taken";
}

// A down for a key already held is dropped, so the host's own key repeat is the only repeat. An up
// followed by a down goes through both times.
TEST(Injector, RepeatsOfAHeldKeyAreLeftToTheHost) {
  Guest g;
  EXPECT_EQ(g.feed({key(1, 0x1E, true), key(2, 0x1E, true), key(3, 0x1E, true)}),
            Events{"key 30 down"});
  EXPECT_EQ(g.feed({key(4, 0x1E, false), key(5, 0x1E, true)}),
            (Events{"key 30 up", "key 30 down"}));
}

// Refused records still use up their numbers. When records 1 and 2 come again with permission,
// only record 3 is new.
TEST(Injector, WithoutPermissionNothingIsInjectedNorReplayedLater) {
  Guest g;
  EXPECT_EQ(g.feed({key(1, 0x1E, true), {2, {InputTag::Button, 0, 1}}}, false), Events{});
  EXPECT_EQ(g.feed({key(1, 0x1E, true), {2, {InputTag::Button, 0, 1}}, key(3, 0x30, true)}, true),
            Events{"key 48 down"});
}

// Right Ctrl (0x1D extended, 97) and button 1 are held when permission goes, so the refused packet
// releases both and injects nothing of its own. The second refused packet finds nothing held.
TEST(Injector, LosingPermissionLetsGoOfHeldInput) {
  Guest g;
  g.feed({key(1, 0x1D, true, true), {2, {InputTag::Button, 1, 1}}});
  EXPECT_EQ(g.feed({key(3, 0x1E, true)}, false), (Events{"key 97 up", "button 1 up"}));
  EXPECT_EQ(g.feed({key(4, 0x1E, true)}, false), Events{});
}

// A desktop whose record outlives it, to see what a dying injector tells it.
class OutlivedDesktop final : public Desktop {
 public:
  // into_ is a reference, so the vector it names must outlive the desktop. In the test, seen is
  // declared before the injector.
  explicit OutlivedDesktop(Events& into) : fake_(), into_(into) {}
  // Copies every recorded event out while dying, so the test can still read events the injector
  // sent from its own destructor.
  ~OutlivedDesktop() override { into_ = fake_.events; }
  void key(std::uint16_t c, bool d) override { fake_.key(c, d); }
  void move_to(std::int32_t x, std::int32_t y) override { fake_.move_to(x, y); }
  void move_by(std::int32_t x, std::int32_t y) override { fake_.move_by(x, y); }
  void button(MouseButton b, bool d) override { fake_.button(b, d); }
  void wheel(std::int32_t n, bool h) override { fake_.wheel(n, h); }

 private:
  FakeDesktop fake_;
  Events& into_;
};

// Calls the injector directly, with no pad bus, since only keys and buttons are used.
TEST(Injector, DroppingTheInjectorReleasesWhatTheGuestHolds) {
  Events seen;
  auto injector = std::make_unique<Injector>(std::make_unique<OutlivedDesktop>(seen), nullptr,
                                             Lines{[](auto) {}, [](auto) {}});
  proto::InputPacket held;
  held.records = {key(1, 0x1E, true),
                  key(2, 0x48, true, true),
                  key(3, 0x1E, false),
                  {4, {InputTag::Button, 0, 1}},
                  {5, {InputTag::Button, 2, 1}},
                  {6, {InputTag::Button, 2, 0}}};
  // Makes six events: 30 down, 103 down, 30 up, button 0 down, button 2 down, button 2 up. That
  // leaves key 103 and button 0 held.
  injector->handle_input_packet(held, full_mapping(), true);
  injector.reset();
  // Six events come from the packet, and two come from the release of the held key and button when
  // the injector is destroyed.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(Events(seen.begin() + 6, seen.end()), (Events{"key 103 up", "button 0 up"}));
}

// One notch is 120 units, and what is left over is kept apart for each axis. Vertical 60 + 60 =
// 120 makes one notch. Horizontal 90 + 30 makes one. -50 - 70 makes -1. 250 makes 2 and leaves 10,
// and 10 + 110 makes one more.
TEST(Injector, WheelRemaindersAreKeptPerAxis) {
  Guest g;
  EXPECT_EQ(g.feed({{1, {InputTag::Wheel, 60, 0}}, {2, {InputTag::Wheel, 90, 1}}}), Events{});
  EXPECT_EQ(g.feed({{3, {InputTag::Wheel, 60, 0}}}), Events{"wheel 1 v"});
  EXPECT_EQ(g.feed({{4, {InputTag::Wheel, 30, 1}}}), Events{"wheel 1 h"});
  EXPECT_EQ(g.feed({{5, {InputTag::Wheel, -50, 0}}, {6, {InputTag::Wheel, -70, 0}}}),
            Events{"wheel -1 v"});
  EXPECT_EQ(g.feed({{7, {InputTag::Wheel, 250, 0}}}), Events{"wheel 2 v"});
  EXPECT_EQ(g.feed({{8, {InputTag::Wheel, 110, 0}}}), Events{"wheel 1 v"}) << "10 were left over";
}

// --- pads ---

proto::PadState pad(std::uint8_t index, bool present, std::uint16_t buttons = 0,
                    std::int16_t lx = 0) {
  // A present pad gets extreme and uneven analog values, such as -32768 and 32767, so the report
  // can be checked for being passed on unchanged. An absent pad gets all zeros.
  proto::PadState s;
  s.pad = index;
  s.present = present;
  s.buttons = buttons;
  s.left_trigger = present ? 10 : 0;
  s.right_trigger = present ? 250 : 0;
  s.left_x = lx;
  s.left_y = present ? -32768 : 0;
  s.right_x = present ? 32767 : 0;
  s.right_y = present ? 5 : 0;
  return s;
}

// Pad slots run from 0 to 3. Bus records are numbered by plug order from 1, and the connected
// message names slot 1 as controller 2.
TEST(InjectorPads, PlugReportAndUnplug) {
  Guest g;
  const auto ignore = [](const proto::Rumble&) {};
  g.injector->handle_gamepad(pad(1, false), ignore);
  EXPECT_EQ(g.bus->plugs(), 0) << "present clear on an empty slot does nothing";
  g.injector->handle_gamepad(pad(4, true), ignore);
  EXPECT_EQ(g.bus->plugs(), 0) << "index 4 is ignored";

  // Two reports for one present slot plug once. The second is only reported to the pad already
  // plugged.
  g.injector->handle_gamepad(pad(1, true, 0x1001, 100), ignore);
  g.injector->handle_gamepad(pad(1, true, 0x0002, -200), ignore);
  ASSERT_EQ(g.bus->plugs(), 1);
  EXPECT_EQ(g.out, std::vector<std::string>{"[input] virtual Xbox controller 2 connected"});
  auto rec = g.bus->record(1);
  ASSERT_EQ(rec.reports.size(), 2u);
  EXPECT_EQ(rec.reports[0], pad(1, true, 0x1001, 100)) << "the report is passed unchanged";
  EXPECT_EQ(rec.reports[1], pad(1, true, 0x0002, -200));
  EXPECT_FALSE(rec.unplugged);

  // Clearing present unplugs the pad but keeps its record. A later present report plugs a new pad,
  // which becomes record 2.
  g.injector->handle_gamepad(pad(1, false), ignore);
  EXPECT_TRUE(g.bus->record(1).unplugged);
  g.injector->handle_gamepad(pad(1, true), ignore);
  EXPECT_EQ(g.bus->plugs(), 2) << "a pad that comes back is plugged anew";
  g.injector.reset();
  EXPECT_TRUE(g.bus->record(2).unplugged) << "the guest leaving unplugs its pads";
}

// Both guests use slot 0 on one bus but get their own pads, records 1 and 2. Dropping guest a
// unplugs only its pad.
TEST(InjectorPads, TwoGuestsGetDistinctPads) {
  auto bus = std::make_shared<FakePadBus>();
  Guest a(bus), b(bus);
  const auto ignore = [](const proto::Rumble&) {};
  a.injector->handle_gamepad(pad(0, true, 0x1000), ignore);
  b.injector->handle_gamepad(pad(0, true, 0x2000), ignore);
  ASSERT_EQ(bus->plugs(), 2);
  EXPECT_EQ(bus->record(1).reports.at(0).buttons, 0x1000);
  EXPECT_EQ(bus->record(2).reports.at(0).buttons, 0x2000);
  a.injector.reset();
  EXPECT_TRUE(bus->record(1).unplugged);
  EXPECT_FALSE(bus->record(2).unplugged);
}

// bus->rumble stands for the system asking pad 1 to rumble. The request comes back through send on
// another thread, so sent is guarded by mu and the test waits on cv.
TEST(InjectorPads, RumbleRequestsComeBackAsRumbleMessages) {
  Guest g;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<proto::Rumble> sent;
  auto send = [&](const proto::Rumble& r) {
    std::lock_guard lock(mu);
    sent.push_back(r);
    cv.notify_all();
  };
  g.injector->handle_gamepad(pad(2, true), send);
  // Equal requests are each forwarded and not merged, and {0, 0} is passed on as a stop. Each
  // message carries the guest's slot, 2, and not the bus number.
  ASSERT_TRUE(g.bus->rumble(1, Motors{200, 40}));
  ASSERT_TRUE(g.bus->rumble(1, Motors{200, 40}));
  ASSERT_TRUE(g.bus->rumble(1, Motors{0, 0}));
  {
    std::unique_lock lock(mu);
    // The predicate stops early wakeups. Thirty seconds only limits a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return sent.size() == 3; }));
    EXPECT_EQ(sent, (std::vector<proto::Rumble>{{2, 200, 40}, {2, 200, 40}, {2, 0, 0}}));
  }
  g.injector->handle_gamepad(pad(2, false), send);  // ends the rumble thread
  // Once the pad is unplugged, the bus refuses the rumble request.
  EXPECT_FALSE(g.bus->rumble(1, Motors{1, 1}));
}

// Three failed plugs across two slots give a single error line, and nothing goes to out. Keyboard
// input still works afterwards.
TEST(InjectorPads, UnavailablePadsAreReportedOnceAndInputGoesOn) {
  Guest g;
  g.bus->fail_plugs("cannot open /dev/uinput: No such file or directory");
  const auto ignore = [](const proto::Rumble&) {};
  g.injector->handle_gamepad(pad(0, true), ignore);
  g.injector->handle_gamepad(pad(0, true), ignore);
  g.injector->handle_gamepad(pad(1, true), ignore);
  EXPECT_EQ(g.err, std::vector<std::string>{
                       "[input] gamepad unavailable (simulated bus): cannot open /dev/uinput: No "
                       "such file or directory"});
  EXPECT_TRUE(g.out.empty());
  EXPECT_EQ(g.feed({key(1, 0x1E, true)}), Events{"key 30 down"});
}

}  // namespace
}  // namespace nyro::host::input

namespace nyro::host::input {
namespace {

// The error joins the path with the system's error text, and hint() names uinput for the user.
TEST(UinputBus, AMissingDeviceIsReportedWithAHint) {
  UinputBus bus("/nonexistent/uinput");
  auto pad = bus.plug();
  ASSERT_FALSE(pad.ok());
  EXPECT_EQ(pad.error(), "cannot open /nonexistent/uinput: No such file or directory");
  EXPECT_NE(bus.hint().find("uinput"), std::string::npos);
}

}  // namespace
}  // namespace nyro::host::input

namespace nyro::host::input {
namespace {

// Points DISPLAY at a name that no server answers, so opening the keyboard and mouse fails. The
// injector must still work for pads.
TEST(DesktopInjector, WithoutADisplayKeyboardAndMouseAreReportedMissingAndPadsGoOn) {
  const char* old = std::getenv("DISPLAY");
  // Copies the old value, because setenv may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("DISPLAY", ":nyro-no-such-display", 1);
  std::vector<std::string> err, out;
  auto bus = std::make_shared<FakePadBus>();
  auto injector =
      make_desktop_injector(bus, Lines{[&](std::string_view t) { out.emplace_back(t); },
                                       [&](std::string_view t) { err.emplace_back(t); }});
  // DISPLAY is restored before any ASSERT, so a failing assertion cannot return early and leave it
  // changed for later tests.
  if (old != nullptr) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  ASSERT_EQ(err.size(), 1u);
  // rfind with position 0 checks only that the line starts with the prefix, whatever reason
  // follows.
  EXPECT_EQ(err[0].rfind("[input] keyboard and mouse unavailable: ", 0), 0u) << err[0];
  proto::InputPacket p;
  p.records.push_back({1, proto::InputEvent{proto::InputTag::Key, 0x1E, 1}});
  // With no desktop, a key has nowhere to go and is simply dropped.
  injector->handle_input_packet(p, stream::Mapping{}, true);  // goes nowhere
  proto::PadState pad;
  pad.present = true;
  injector->handle_gamepad(pad, [](const proto::Rumble&) {});
  EXPECT_EQ(bus->plugs(), 1);
}

}  // namespace
}  // namespace nyro::host::input
