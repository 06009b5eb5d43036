/*
 * Tests Settings: loading settings.txt under a temporary home, parsing text, the rule set applies
 * to each key, how number reads values, and how save writes and protects the file. With no file
 * present, the defaults print as kDefaultFile. A damaged file keeps its good lines, uses defaults
 * for the rest, and is kept as settings.txt.bad. A save that cannot complete leaves the old file
 * in place. The source returned by file_source rereads the file on each load, while FixedSource
 * returns the Settings it was built with.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <initializer_list>
#include <string>
#include <utility>

#include "settings/source.h"
#include "support/temp_home.h"

namespace nyro::settings {
namespace {

// The exact text of the 38 defaults, in the order save writes them; whole files are compared
// against it, so adding or reordering a key means changing it here too.
const std::string kDefaultFile =
    "accent=c9f02e\ntheme=dark\nlang=ar\nname=\nintro=1\ngamepad=1\nrumble=1\nswap_ab=0\n"
    "swap_xy=0\nquit_combo=start_back_lb_rb\nquit_hold=1000\nkey_quit=Q\nkey_full=F\n"
    "key_mouse=M\ncapture_keys=1\nres=\nfps=\nbitrate=\ncodec=auto\nfullscreen=1\naudio=1\n"
    "overlay=0\nadaptive=1\nclipboard=1\nmic=0\nfull_color=0\nautostart_host=0\nrun_at_login=0\n"
    "match_res=0\nvirtual_display=0\nmic_device=nyro_players\nrelay_server=" +
    std::string(kBuiltinServer) + ":47820\ncloud_server=" + std::string(kBuiltinServer) +
    ":47821\ncloud_key=3c1f9a0e7b2d4c6a8e5f1b3d7a9c0e2f4b6d8a1c3e5f7a9b0d2c4e6f8a1b3c5d\n"
    "friends_can_join=1\nstay_online=1\nshare_exe=\nshare_title=\n";

// Checks the value of each of the keys in `s`; a key that differs is named.
void expect_values(const Settings& s,
                   std::initializer_list<std::pair<const char*, const char*>> wanted) {
  for (const auto& [key, value] : wanted) EXPECT_EQ(s.get(key), value) << key;
}

TEST(Settings, DefaultsAreTheFileWithoutFile) {
  test::TempHome temp;
  Settings s = Settings::load();
  EXPECT_EQ(s.text(), kDefaultFile);
  // 38 is the number of lines in kDefaultFile.
  EXPECT_EQ(defaults().size(), 38u);
  EXPECT_FALSE(std::filesystem::exists(temp.dir() / "settings.txt")) << "load creates nothing";
  // on reads "1" as true and number parses the decimal; get of an unknown key returns an empty
  // string rather than failing.
  EXPECT_TRUE(s.on("intro"));
  EXPECT_FALSE(s.on("mic"));
  EXPECT_EQ(s.number("quit_hold"), 1000u);
  EXPECT_EQ(s.get("no_such_key"), "");
}

// The players' sink: a file that names one keeps it through a change of another setting, also
// an earlier release's default; a file without the line gets today's default.
TEST(Settings, AStoredMicrophoneOutputOutlivesTheNewDefault) {
  struct Case {
    const char* file;
    const char* want;
  };
  // Three cases: a stored device, a device stored as empty, and no line at all; only the last one
  // takes the default.
  const Case cases[] = {{"lang=en\nmic_device=CABLE Input\n", "CABLE Input"},
                        {"mic_device=\n", ""},
                        {"lang=en\n", "nyro_players"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::TempHome temp;
    temp.write("settings.txt", c.file);
    Settings s = Settings::load();
    EXPECT_EQ(s.get("mic_device"), c.want);
    // A change to another key followed by a save must write mic_device back as it was loaded, not
    // reset it.
    ASSERT_TRUE(s.set("theme", "light"));
    ASSERT_TRUE(s.save());
    EXPECT_EQ(Settings::load().get("mic_device"), c.want);
  }
}

TEST(Settings, LoadTakesWhatItCanFromADamagedFile) {
  test::TempHome temp;
  // Spaces and CR around the key and value are trimmed, so " fps = 60 " gives 60; FPS is a
  // different, unknown key and does not overwrite it; lines without '=', unknown keys and values a
  // key's rule refuses are all skipped.
  temp.write("settings.txt",
             " fps = 60 \r\n"
             "FPS=30\n"
             "bitrate\n"
             "lang=en\n"
             "theme=light\n"
             "theme=neon\n"  // refused as a change would be: the earlier line stands
             "res=999\n"
             "accent=cdf22b\r\n"  // the old accent moves to the new one
             "unknown=1\n"
             "garbage line without equals\n"
             "=\n"
             "\n"
             "name=Den PC");  // no final line feed
  Settings s = Settings::load();
  // res=999 is not in WxH form, so res keeps its empty default.
  expect_values(s, {{"fps", "60"},
                    {"bitrate", ""},
                    {"theme", "light"},
                    {"res", ""},
                    {"accent", "c9f02e"},
                    {"lang", "en"},
                    {"name", "Den PC"},
                    {"unknown", ""}});
  EXPECT_EQ(s.get("intro"), "1") << "keys the file lacks keep their defaults";
  // Parsed in upper case, the same colour is not moved and stays as written.
  EXPECT_EQ(Settings::parse("accent=CDF22B\n").get("accent"), "CDF22B");
}

// A file the user wrote with good settings and one damaged line: the damaged line costs its own
// setting only, through a start and a saved change, and the file as it was is kept beside.
TEST(Settings, ADamagedLineCostsItsOwnSettingOnlyAndTheFileIsKept) {
  // Each line here is a setting the damage must not cost; the first 20 characters are exactly
  // "theme=light\nlang=en\n", so the damaged line goes between lang and relay_server.
  const std::string good =
      "theme=light\nlang=en\nrelay_server=relay.home.lan:47820\nmic=1\nautostart_host=1\n";
  const struct {
    const char* what;
    std::string line;
    std::string key;  // the setting the line meant, back at its default
  } cases[] = {
      {"a name in another encoding", "name=Caf\xe9 PC", "name"},
      {"a broken sequence", "share_title=\xe2\x82 game", "share_title"},
      {"no equals sign", "accent 4f8cff", "accent"},
      {"an unknown key", "colour=4f8cff", "accent"},
      {"a theme outside the choices", "theme=neon", ""},
      {"markup as a colour", "accent=</style>", "accent"},
      {"a 100,000-character name", "name=" + std::string(100000, 'a'), "name"},
      {"a frame rate out of range", "fps=999", "fps"},
      // The account client must never get a key it cannot use.
      {"an account key two digits short", "cloud_key=" + std::string(62, 'A'), "cloud_key"},
      {"an account key with a letter that is no digit", "cloud_key=" + std::string(63, 'A') + "G",
       "cloud_key"},
  };
  // A default-constructed Settings holds the defaults and serves as the reference for each damaged
  // key.
  const Settings defaults;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempHome temp;
    // The damaged line stands in the middle, after a good theme it must not undo.
    const std::string file = good.substr(0, 20) + c.line + "\n" + good.substr(20);
    temp.write("settings.txt", file);
    bool damaged = false;
    (void)Settings::parse(file, &damaged);
    EXPECT_TRUE(damaged);

    Settings started = Settings::load();
    // A real change followed by a save rewrites the whole file, so the test sees what the damaged
    // start becomes once it is written.
    ASSERT_TRUE(started.set("quit_hold", "2000"));
    ASSERT_TRUE(started.save().ok());
    const Settings after = Settings::load();
    expect_values(after, {{"theme", "light"},
                          {"lang", "en"},
                          {"relay_server", "relay.home.lan:47820"},
                          {"mic", "1"},
                          {"autostart_host", "1"},
                          {"quit_hold", "2000"}});
    if (!c.key.empty()) {
      EXPECT_EQ(after.get(c.key), defaults.get(c.key));
    }
    // The damaged file survives byte for byte in settings.txt.bad.
    EXPECT_EQ(temp.read("settings.txt.bad"), file);

    // Written clean, the file needs no keeping any more: a later save leaves the kept copy.
    temp.write("settings.txt.bad", "kept");
    ASSERT_TRUE(after.save().ok());
    EXPECT_EQ(temp.read("settings.txt.bad"), "kept");
  }
  // A file without damage (blank lines and CR LF ends are no damage) is never copied.
  test::TempHome temp;
  // CR LF line ends, an empty line and a line of spaces count as no damage.
  temp.write("settings.txt", "theme=light\r\n\r\n  \nlang=en\n");
  ASSERT_TRUE(Settings::load().save().ok());
  EXPECT_FALSE(std::filesystem::exists(temp.dir() / "settings.txt.bad"));
}

TEST(SettingsSource, TheFileIsReadAtEachLoadAFixedSourceNeverChanges) {
  test::TempHome temp;
  const auto file = file_source();
  const FixedSource fixed(Settings::parse("lang=en\n"));
  temp.write("settings.txt", "lang=ar\n");
  EXPECT_EQ(file->load().get("lang"), "ar");
  temp.write("settings.txt", "lang=en\n");
  EXPECT_EQ(file->load().get("lang"), "en");
  temp.write("settings.txt", "lang=ar\n");
  // The file now says ar, but the fixed source still gives the value it was built with.
  EXPECT_EQ(fixed.load().get("lang"), "en");
}

TEST(Settings, SetAppliesEachKeysRule) {
  struct Case {
    std::string key;
    std::string value;
    bool accepted;
    std::string stored = "";  // when accepted and different from the value
  };
  // 24 two-byte Arabic letters make 48 bytes, so the name limit counts characters, not bytes.
  const std::string arabic24 = [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "\xd8\xa7";
    return s;
  }();
  // Names are trimmed and limited to 24 characters, and refuse '=', quotes, backslashes, controls
  // and malformed UTF-8; mic_device takes up to 60 characters and allows '='. res is empty or WxH
  // with a lowercase x and each side within 32 bits. fps is empty or 1 to 300 after trimming.
  // Servers take up to 100 characters with no space or slash. cloud_key is empty or 64 hex digits.
  // share_exe refuses ':' and '/'; share_title refuses only line breaks here.
  const Case cases[] = {
      {"accent", "A1b2C3", true},
      {"accent", "a1b2c", false},
      {"accent", "a1b2cg", false},
      {"theme", "light", true},
      {"theme", "Light", false},
      {"lang", "en", true},
      {"lang", "", false},
      {"lang", "fr", false},
      {"name", "", true},
      {"name", " Living room ", true, "Living room"},
      {"name", std::string(24, 'n'), true},
      {"name", std::string(25, 'n'), false},
      {"name", arabic24, true},
      {"name", arabic24 + "\xd8\xa7", false},
      {"name", "a=b", false},
      {"name", "a\"b", false},
      {"name", "a\\b", false},
      {"name",
       "a\x01"
       "b",
       false},
      {"name",
       "a\xc2\x85"
       "b",
       false},  // a C1 control
      {"name", "\xff", false},
      {"intro", "0", true},
      {"intro", "yes", false},
      {"intro", "", false},
      {"quit_combo", "l3_r3", true},
      {"quit_combo", "START_BACK", false},
      {"quit_hold", "500", true},
      {"quit_hold", "750", false},
      {"key_quit", "7", true},
      {"key_quit", "Z", true},
      {"key_quit", "q", false},
      {"key_full", "FF", false},
      {"key_mouse", "", false},
      {"res", "", true},
      {"res", "0x0", true},
      {"res", "1920x1080", true},
      {"res", "1920", false},
      {"res", "1920X1080", false},
      {"res", "4294967296x1", false},
      {"fps", "", true},
      {"fps", "1", true},
      {"fps", " 300 ", true, "300"},
      {"fps", "0", false},
      {"fps", "301", false},
      {"bitrate", "abc", false},
      {"codec", "hevc", true},
      {"codec", "av1", false},
      {"mic_device", std::string(60, 'm'), true},
      {"mic_device", std::string(61, 'm'), false},
      {"mic_device", "Out=1", true},
      {"relay_server", "relay.example.net:47820", true},
      {"relay_server", "", true},
      {"relay_server", "relay example", false},
      {"relay_server", "relay/x", false},
      {"relay_server", std::string(101, 'r'), false},
      {"cloud_server", std::string(100, 'r'), true},
      {"cloud_key", "", true},
      {"cloud_key", std::string(64, 'F'), true},
      {"cloud_key", std::string(63, 'f'), false},
      {"share_exe", "game.exe", true},
      {"share_exe", "c:game.exe", false},
      {"share_exe", "dir/game.exe", false},
      {"share_title", std::string(120, 't'), true},
      {"share_title", "a\nb", false},
      {"share_title", "a\"b/c:d", true},
      {"stay_online", "0", true},
      {"no_such_key", "1", false},
  };
  for (const Case& c : cases) {
    Settings s;
    const std::string before = s.get(c.key);
    EXPECT_EQ(s.set(c.key, c.value), c.accepted) << c.key << "=" << c.value;
    // A refused value leaves the earlier value in place; an accepted value is stored, trimmed
    // where the case says so.
    const std::string expected = c.accepted ? (c.stored.empty() ? c.value : c.stored) : before;
    EXPECT_EQ(s.get(c.key), expected) << c.key << "=" << c.value;
  }
  Settings s;
  ASSERT_FALSE(s.set("no_such_key", "1"));
  EXPECT_EQ(s.text(), kDefaultFile) << "a refused key adds nothing";
}

TEST(Settings, NumberReadsUnsignedDecimals) {
  // One leading '+' is accepted; a minus sign, anything past 4294967295, empty text, a second '+'
  // or trailing characters all read as 0, so 0 also stands for "not a number".
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"+25", 25}, {"25", 25},        {"300", 300},
      {"-1", 0},   {"4294967296", 0}, {"4294967295", 4294967295u},
      {"a", 0},    {"", 0},           {"++1", 0},
      {"1x", 0},
  };
  for (const auto& [value, expected] : cases) {
    // A free-text setting holds any of these, so the reading itself is what is tried; the
    // numeric settings refuse most of them before they are stored.
    Settings s;
    ASSERT_TRUE(s.set("name", value)) << value;
    EXPECT_EQ(s.number("name"), expected) << value;
  }
  // Parsing a file keeps "+25" for fps, and number reads it as 25.
  EXPECT_EQ(Settings::parse("fps=+25").number("fps"), 25u);
  EXPECT_EQ(Settings().number("no_such_key"), 0u);
}

TEST(Settings, SaveWritesExactlyTheKnownKeysInOrder) {
  test::TempHome temp;
  // fps=99 is in range and name=x is valid, so both survive; unknown=1 is dropped, and the saved
  // file follows kDefaultFile's order, not the order of the file.
  temp.write("settings.txt", "unknown=1\nfps=99\nname=x\n");
  Settings s = Settings::load();
  ASSERT_TRUE(s.set("lang", "en"));
  ASSERT_TRUE(s.save().ok());
  std::string expected = kDefaultFile;
  // Each replace length is the length of the text found: "lang=ar" is 7, "name=\n" is 6, "fps=\n"
  // is 5.
  expected.replace(expected.find("lang=ar"), 7, "lang=en");
  expected.replace(expected.find("name=\n"), 6, "name=x\n");
  expected.replace(expected.find("fps=\n"), 5, "fps=99\n");
  EXPECT_EQ(temp.read("settings.txt"), expected);
  EXPECT_EQ(Settings::load().text(), expected);
}

TEST(Settings, ASaveThatCannotCompleteLeavesTheOldFile) {
  test::TempHome temp;
  // Writes the default file first, so there is an old file for the failed save to leave.
  ASSERT_TRUE(Settings().save().ok());
  Settings changed;
  ASSERT_TRUE(changed.set("theme", "light"));
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 100;  // smaller than the file
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Status result = changed.save();
  // The limit is restored before any check, so a failed expectation cannot leave it in force.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_FALSE(result.ok());
  // The file on disk is still the default text, byte for byte.
  EXPECT_EQ(temp.read("settings.txt"), kDefaultFile);
}

}  // namespace
}  // namespace nyro::settings
