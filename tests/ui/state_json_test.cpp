/*
 * Tests that state_json turns a State and its StateSources into the expected JSON text. The State
 * is filled the way the program fills it: host and player lines are fed through on_host_line and
 * on_play_line, each with its own time. The resulting text is compared with fixture files in the
 * source tree. A golden fixture full of hard texts fixes the layout, and the other fixtures must
 * keep its key order and value kinds. The helpers esc, one_decimal, paired_members, gather_sources
 * and windows_json are also checked on edge cases.
 */
#include "ui/state_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_home.h"
#include "proto/key_file.h"
#include "ui/host_lines.h"
#include "ui/play_lines.h"

namespace nyro::ui {
namespace {

using namespace std::chrono_literals;
using Ordered = nlohmann::ordered_json;

// Far enough past the clock's zero that lines stamped kNow - 75s still come after it, so the
// elapsed times read as plain seconds.
const Instant kNow = Instant{} + 10000s;
// Both texts go unchanged into every sources_with result, so each fixture holds exactly these
// cloud and update values.
constexpr const char* kUpdate = R"({"available":"","current":"0.7.0","progress":0.0,"state":""})";
constexpr const char* kCloudOff = R"({"status":"off"})";

// Trailing line breaks are dropped so that a fixture file may end with one, while state_json's
// text, which has none, still compares equal.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NYRO_SOURCE_DIR) + "/tests/ui/fixtures/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Compares with a fixture; a differing text is left beside the test program as "<name>.actual".
void expect_fixture(const std::string& actual, const std::string& name) {
  const std::string expected = fixture(name);
  EXPECT_EQ(actual, expected) << name;
  // The line break is written back so the .actual file can replace the fixture as it is.
  if (actual != expected) std::ofstream(name + ".actual", std::ios::binary) << actual << "\n";
}

// One key file line: the id, a space and a 64-character key, which paired_members reads as one
// paired device.
std::string keys_text(std::uint64_t id) {
  return std::to_string(id) + " " + std::string(64, 'a') + "\n";
}

StateSources sources_with(std::string name, std::string paired) {
  StateSources s;
  s.name = std::move(name);
  s.ip = "192.168.1.20";
  s.paired = std::move(paired);
  s.cloud = kCloudOff;
  s.update = kUpdate;
  return s;
}

// Hard texts everywhere: a quote, a backslash, a tab, a line break, non-ASCII names, NaN and
// infinite rates, a paired device without a label.
TEST(StateJson, GoldenFixture) {
  State s;
  s.host.running = true;
  s.host.generation = 3;
  // The host and stream lines are stamped 75 s before kNow, which gives the host elapsed time of
  // 75 checked below.
  on_host_line(s, "@host name=x ip=y pin=048213", kNow - 75s);
  on_host_line(s, "@stream w=2560 h=1440 fps=120", kNow - 75s);
  on_host_line(s, "@guest token=42 ip=10.0.0.2 kbm=1 owner=0 net=0 name=Sam's \"Big\" Screen\\PC",
               kNow);
  on_host_line(s, "@guest token=43 ip=10.0.0.3 kbm=0 owner=1 net=1 name=هاتف أحمد 📱", kNow);
  // The tab comes out as a space, since esc turns every control character into one.
  on_host_line(s, "@request token=77 ip=10.0.0.9 net=1 name=Zoë\tthe \"guest\"", kNow);
  on_host_line(s, "@encoder hevc_nvenc \"P1\" 4:4:4", kNow);
  // The non-finite rates must come out as 0, not as invalid JSON numbers; out_fps is checked
  // below.
  on_host_line(s, "@hstats fps=nan mbps=inf", kNow);
  on_host_line(s, "@target state=missing", kNow);
  on_host_line(s, "@link relay=relay.example.net:47820", kNow);
  on_host_line(s, "@link url=NYRO-0123-4567-89AB-CDEF-GHJK-MN", kNow);
  s.host.error = "cannot open UDP port 47810:\taddress in use";
  s.play.running = true;
  s.play.target = "\xF0\x9F\x8C\x90";
  // Stamped 3.9 s before kNow, yet elapsed reads 3: the seconds are cut down, not rounded.
  on_play_line(s, "@connected w=1920 h=1080 fps=60", kNow - 3s - 900ms);
  // A negative latency, a rate beyond float range and a loss count at the 32-bit maximum.
  on_play_line(s, "@stats fps=59.94 mbps=0.05 latency=-0.04 decode=1.25 net=1e39 lost=4294967295");
  s.play.error = "line\nbreak";
  s.hosts = {{"192.168.1.7:47810", "غرفة الألعاب"}, {"[fe80::1]:47810", "Back\\slash"}};
  s.offer = "NYRO-ABCD-EFGH-JKMN-PQRS-TVWX-YZ";
  StateSources src = sources_with(
      "Ahmed \"PC\"\t\xD9\x85\xD9\x83\xD8\xAA\xD8\xA8",
      paired_members(keys_text(900) + keys_text(12) + keys_text(18446744073709551615u),
                     "12 10.0.0.2|1700000000\r\n900 10.0.0.5\nbroken\n12 10.0.0.8|+1700000001\n"));
  ASSERT_TRUE(src.settings.set("name", "Ahmed's PC"));
  ASSERT_TRUE(src.settings.set("lang", "en"));
  const std::string json = state_json(s, src, kNow);
  expect_fixture(json, "state_golden.json");
  const auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["host"]["guests"][1]["name"], "هاتف أحمد 📱");
  EXPECT_EQ(parsed["host"]["requests"][0]["name"], "Zoë the \"guest\"");
  EXPECT_EQ(parsed["host"]["out_fps"], 0);
  EXPECT_EQ(parsed["host"]["elapsed"], 75);
  EXPECT_EQ(parsed["play"]["elapsed"], 3);
}

// A fixture's keys, recursively, in order; arrays by their first member.
void same_shape(const Ordered& a, const Ordered& b, const std::string& where) {
  if (a.is_number()) {
    EXPECT_TRUE(b.is_number()) << where;
    return;
  }
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_object()) {
    std::vector<std::string> ka, kb;
    for (auto it = a.begin(); it != a.end(); ++it) ka.push_back(it.key());
    for (auto it = b.begin(); it != b.end(); ++it) kb.push_back(it.key());
    ASSERT_EQ(ka, kb) << where;
    // The account and update objects come from their own modules.
    if (where == "/cloud" || where == "/update") return;
    for (const auto& k : ka) same_shape(a[k], b[k], where + "/" + k);
  } else if (a.is_array() && !a.empty() && !b.empty()) {
    for (const auto& member : b) same_shape(a[0], member, where + "[]");
  }
}

TEST(StateJson, FixturesFollowTheTemplate) {
  const Ordered golden = Ordered::parse(fixture("state_golden.json"));
  for (const char* name : {"state_hosting.json", "state_idle.json"}) {
    const std::string text = fixture(name);
    // These fixtures are single lines, like state_json's output.
    EXPECT_EQ(text.find('\n'), std::string::npos) << name;
    same_shape(golden, Ordered::parse(text), std::string());
  }
}

TEST(StateJson, HostingAndIdleFixturesAreWhatTheStateGives) {
  State idle;
  // An idle State with no paired devices must give the idle fixture exactly.
  expect_fixture(state_json(idle, sources_with("NYRO", ""), kNow), "state_idle.json");

  State s;
  s.host.running = true;
  on_host_line(s, "@host name=GAMING-PC ip=192.168.1.20 pin=482913", kNow - 754s);
  on_host_line(s, "@stream w=1920 h=1080 fps=60", kNow - 754s);
  on_host_line(s, "@encoder h264_nvenc", kNow);
  on_host_line(s,
               "@guest token=1234567890123 ip=192.168.1.31 kbm=1 owner=1 net=0 name=Living Room TV",
               kNow);
  on_host_line(s, "@guest token=9876543210987 ip=127.0.0.2 kbm=0 owner=0 net=1 name=Sara's laptop",
               kNow);
  on_host_line(s, "@request token=5550001112223 ip=127.0.0.2 net=1 name=Omar", kNow);
  on_host_line(s, "@hstats fps=60 mbps=14.27", kNow);
  on_host_line(s, "@link state=starting", kNow);
  on_host_line(s, "@link relay=relay.nyro.example.net:47820", kNow);
  on_host_line(s, "@link url=NYRO-7K2M-QX9P-4HVD-B8NT-3RWC-FZ", kNow);
  s.hosts = {{"192.168.1.44:47810", "Office PC"}};
  StateSources src =
      sources_with("GAMING-PC", paired_members(keys_text(1234567890123) + keys_text(9876543210987),
                                               "1234567890123 192.168.1.31|1765000000\n"));
  expect_fixture(state_json(s, src, kNow), "state_hosting.json");
}

TEST(StateJson, ElapsedOnlyWhileSomeoneWatches) {
  State s;
  // The stream begins 30 s before kNow, but elapsed shows only while at least one guest is
  // connected.
  on_host_line(s, "@stream w=1 h=1 fps=1", kNow - 30s);
  const StateSources src = sources_with("x", "");
  auto elapsed = [&] { return nlohmann::json::parse(state_json(s, src, kNow))["host"]["elapsed"]; };
  EXPECT_EQ(elapsed(), 0);  // a stream with nobody
  on_host_line(s, "@guest token=1 ip=1.1.1.1 name=a", kNow);
  EXPECT_EQ(elapsed(), 30);
  on_host_line(s, "@left token=1", kNow);
  EXPECT_EQ(elapsed(), 0);
}

TEST(StateJson, EscapeAndDecimals) {
  struct Case {
    std::string in, out;
  };
  // Quotes and backslashes are escaped, and control bytes below 0x20 each become a space. DEL and
  // valid UTF-8 stay as they are. An invalid byte becomes U+FFFD in UTF-8.
  const std::vector<Case> esc_cases = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"tab\there\nline\r\x01\x1f", "tab here line   "},
      {"del\x7f", "del\x7f"},
      {"عربي ✓ 🎮", "عربي ✓ 🎮"},
      {"broken\xff", "broken\xEF\xBF\xBD"},
  };
  for (const auto& c : esc_cases) EXPECT_EQ(esc(c.in), c.out) << c.in;

  struct Float {
    float in;
    const char* out;
  };
  // Rounded to one decimal, so 59.96 becomes "60.0" and -1.25 becomes "-1.2". NaN and both
  // infinities give a bare "0".
  const std::vector<Float> floats = {
      {0.0f, "0.0"},
      {59.94f, "59.9"},
      {59.96f, "60.0"},
      {-1.25f, "-1.2"},
      {1e6f, "1000000.0"},
      {std::nanf(""), "0"},
      {std::numeric_limits<float>::infinity(), "0"},
      {-std::numeric_limits<float>::infinity(), "0"},
  };
  for (const auto& f : floats) EXPECT_EQ(one_decimal(f.in), f.out) << f.in;
}

TEST(StateJson, PairedDevicesFromTheFiles) {
  // Labels alone give no devices: only ids in the key file are listed.
  EXPECT_EQ(paired_members("", "1 a|2\n"), "");
  // Id 3 comes first although 5 is listed first in the key file. The later line for 3 wins, and
  // its unreadable "x" gives since 0. A line with no "|" leaves ip empty and since 0.
  EXPECT_EQ(paired_members(keys_text(5) + keys_text(3), "3 10.0.0.1|77\n5 nobar\n3 10.0.0.2|x\n"),
            R"({"id":"3","ip":"10.0.0.2","since":0},{"id":"5","ip":"","since":0})");
}

TEST(StateJson, GatheredSources) {
  test::TempHome home;
  // An empty name in the settings file counts as no name: with no computer name either, the result
  // is "NYRO".
  home.write("settings.txt", "name=\n");
  home.write("paired.txt", keys_text(8));
  home.write("paired_labels.txt", "8 10.1.1.1|5\n");
  const Context unnamed;  // the settings file, no computer name
  StateSources src = gather_sources(unnamed);
  EXPECT_EQ(src.name, "NYRO");
  EXPECT_EQ(src.paired, R"({"id":"8","ip":"10.1.1.1","since":5})");
  EXPECT_EQ(src.cloud, kCloudOff);
  Context named;
  named.computer = "FROMENV";
  home.write("settings.txt", "name=Den\n");
  EXPECT_EQ(gather_sources(named).name, "Den");
  // With no name setting, the computer name from the Context is used.
  home.write("settings.txt", "");
  EXPECT_EQ(gather_sources(named).name, "FROMENV");
  // The settings come from the source given, not the file.
  Context fixed;
  fixed.settings = std::make_shared<settings::FixedSource>(settings::Settings::parse("name=Box\n"));
  EXPECT_EQ(gather_sources(fixed).name, "Box");
  // The settings object has one member for each default setting.
  const auto parsed = nlohmann::json::parse(state_json(State{}, unnamed));
  EXPECT_EQ(parsed["settings"].size(), settings::defaults().size());
}

TEST(WindowsJson, Members) {
  std::vector<apps::AppWindow> windows(2);
  // 0x3a00007 is 60817415 in decimal, and the hwnd is written as that decimal string.
  windows[0] = {0x3a00007, "Game \"One\"\tX", "game.x86_64", 1280, 720, false};
  // A title from another program reads in its own order.
  windows[1] = {-5, "\u202EtxtNotes\u202C\u2066", "ed\u200Fit", 0, 0, true};
  EXPECT_EQ(
      windows_json(windows),
      R"([{"hwnd":"60817415","title":"Game \"One\" X","exe":"game.x86_64","w":1280,"h":720,"min":false},)"
      R"({"hwnd":"-5","title":"txtNotes","exe":"edit","w":0,"h":0,"min":true}])");
  EXPECT_EQ(windows_json({}), "[]");
}

}  // namespace
}  // namespace nyro::ui
