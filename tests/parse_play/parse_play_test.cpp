/*
 * Checks how play's words become a client::Options record. One part runs parse_play with a default
 * FixedSource over word lists that either give a record or an exact error. Others cover
 * --use-settings, where apply_settings fills only what the words left open; apply_settings on its
 * own against parsed settings text; the error line printed by the built binary; and the two
 * functions that overwrite secrets in place inside char* word arrays. Expected records start as a
 * default Options, a lambda sets the differing fields, and == compares whole records.
 */
#include "parse_play/parse_play.h"

#include <gtest/gtest.h>

#include <functional>

#include "settings/source.h"
#include "support/process.h"

namespace nyro {
namespace {

using client::Options;

struct WordsCase {
  std::vector<std::string> words;
  // expect is null exactly when error holds a message; a case with an empty error must succeed.
  std::function<void(Options&)> expect;  // the fields set, on top of an empty record
  std::string error = "";                // when the words must fail
};

TEST(ParsePlay, WordsGiveTheRecordOrTheExactMessage) {
  // The table shows these rules. The first non-option word is the target, and a second one is an
  // unknown option. A repeated option keeps its last value. Numbers take an optional '+' but no
  // '-' or blank and must fit 32 bits. A following option word is not taken as a value. Option
  // names are case-sensitive, and the first error stops parsing.
  const WordsCase cases[] = {
      {{}, [](Options&) {}},
      {{"192.168.1.5"}, [](Options& o) { o.target = "192.168.1.5"; }},
      {{""}, [](Options& o) { o.target = ""; }},
      {{"--pin", "+123456"}, [](Options& o) { o.pin = 123456; }},
      {{"--pin", "1", "--pin", "2"}, [](Options& o) { o.pin = 2; }},
      {{"--fps", "4294967295", "--bitrate", "0", "--exit-after", "30"},
       [](Options& o) {
         // 4294967295 is accepted for --fps. --bitrate 0 leaves no mark in the expected record
         // because 0 is what an empty record already holds.
         o.fps = 4294967295u;
         o.exit_after = 30;
       }},
      {{"--res", "1280X720"},
       [](Options& o) {
         // An upper-case 'X' is accepted as the separator.
         o.width = 1280;
         o.height = 720;
       }},
      {{"--res", "+1x+2", "--res", "0x0"}, [](Options&) {}},
      {{"host", "--fullscreen", "--no-gamepad", "--view-only", "--no-prompt", "--h264", "--overlay",
        "--fixed-bitrate", "--no-capture-keys", "--no-clipboard", "--mic", "--full-color",
        "--trusted", "--mic"},
       [](Options& o) {
         // Each switch sets one field; giving --mic twice is accepted and changes nothing.
         o.target = "host";
         o.fullscreen = o.no_gamepad = o.view_only = o.no_prompt = o.h264 = o.overlay = true;
         o.fixed_bitrate = o.no_capture_keys = o.no_clipboard = o.mic = o.full_color = true;
         o.trusted = true;
       }},
      {{"192.168.1.5", "extra"}, nullptr, "unknown option \"extra\""},
      {{"-x"}, nullptr, "unknown option \"-x\""},
      {{"--PIN", "1"}, nullptr, "unknown option \"--PIN\""},
      {{"-"}, nullptr, "unknown option \"-\""},
      {{"--bitrate"}, nullptr, "--bitrate needs a value"},
      {{"--res"}, nullptr, "--res needs a value"},
      {{"--pin", "--fps", "60"}, nullptr, "--pin must be a number"},
      {{"--pin", "-1"}, nullptr, "--pin must be a number"},
      {{"--fps", ""}, nullptr, "--fps must be a number"},
      {{"--fps", "+"}, nullptr, "--fps must be a number"},
      {{"--bitrate", "4294967296"}, nullptr, "--bitrate must be a number"},
      {{"--exit-after", " 5"}, nullptr, "--exit-after must be a number"},
      {{"--res", "1280"}, nullptr, "--res looks like 1920x1080"},
      {{"--res", "x720"}, nullptr, "--res looks like 1920x1080"},
      {{"--res", "1280x"}, nullptr, "--res looks like 1920x1080"},
      {{"--res", "1x2x3"}, nullptr, "--res looks like 1920x1080"},
      // The first failure ends parsing.
      {{"--pin", "x", "extra", "more"}, nullptr, "--pin must be a number"},
  };
  for (const WordsCase& c : cases) {
    std::string label;
    // Brackets around each word make empty words and words with blanks visible in a failure
    // message.
    for (const auto& w : c.words) label += "[" + w + "]";
    // A default-built FixedSource is passed; settings are read only when --use-settings is among
    // the words.
    auto result = parse_play(c.words, settings::FixedSource());
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok()) << label;
      EXPECT_EQ(result.error(), c.error) << label;
      continue;
    }
    ASSERT_TRUE(result.ok()) << label << ": " << result.error();
    Options expected;
    // The expected record starts as a default Options and only the case's fields are set, so any
    // extra field parse_play sets makes == fail.
    c.expect(expected);
    EXPECT_TRUE(*result == expected) << label;
  }
}

TEST(ParsePlay, UseSettingsAppliesAfterTheLastWordAndKeepsTheCommandLine) {
  const settings::FixedSource saved(settings::Settings::parse(
      "res=1280x720\nfps=60\nbitrate=20\ngamepad=1\noverlay=1\nquit_combo=l3_r3\n"));
  // --use-settings comes first here, yet the later --fps and --no-gamepad still win: the settings
  // fill only what the whole command line left open.
  auto result = parse_play({"--use-settings", "pc", "--fps", "30", "--no-gamepad"}, saved);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->target, "pc");
  EXPECT_EQ(result->width, 1280u);
  EXPECT_EQ(result->height, 720u);
  EXPECT_EQ(result->fps, 30u);
  EXPECT_EQ(result->bitrate, 20u);
  EXPECT_TRUE(result->no_gamepad);
  EXPECT_TRUE(result->overlay);
  // fullscreen is not in the saved text, so it comes from the defaults that apply_settings gives.
  EXPECT_TRUE(result->fullscreen) << "from the default";
  // quit_combo=l3_r3 replaces the default mask 0x0330 with 0x00C0; the default key_quit 'Q' stays.
  EXPECT_EQ(result->quit_mask, 0x00C0);
  EXPECT_EQ(result->key_quit, 'Q');

  // Without the word no settings are read.
  auto plain = parse_play({"pc"}, saved);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->overlay);
  // Without the word, width stays 0 even though the saved text sets res.
  EXPECT_EQ(plain->width, 0u);
}

// Each case runs apply_settings on a record the command line already filled. The expected record
// is the defaults, then the command-line fields, then the case's own differences. A command-line
// value therefore always survives, e.g. fullscreen=0 cannot clear a fullscreen the command line
// set, and gamepad=1 cannot undo --no-gamepad.
TEST(ApplySettings, CompletesWhatTheCommandLineLeftOpen) {
  struct Case {
    std::string file;  // settings.txt lines on top of the defaults
    std::function<void(Options&)> command_line;
    std::function<void(Options&)> expect;  // fields that differ from the defaults' result
  };
  // What the defaults give a record with nothing set.
  auto defaults = [](Options& o) {
    o.fullscreen = true;
    o.quit_mask = 0x0330;
    o.quit_hold = 1000;
    o.key_quit = 'Q';
    o.key_full = 'F';
    o.key_mouse = 'M';
  };
  const Case cases[] = {
      {"", [](Options&) {}, [](Options&) {}},
      {"res=1280x720", [](Options&) {},
       [](Options& o) {
         // A complete res line fills width and height when the command line left them at 0.
         o.width = 1280;
         o.height = 720;
       }},
      {"res=1280x720",
       [](Options& o) {
         // A size from the command line wins over the file's res.
         o.width = 800;
         o.height = 600;
       },
       [](Options& o) {
         o.width = 800;
         o.height = 600;
       }},
      {"res=1280", [](Options&) {}, [](Options&) {}},
      // Values the settings refuse are not read from the file: the defaults stand.
      {"res=x720", [](Options&) {}, [](Options&) {}},
      {"res=+1280xabc", [](Options&) {}, [](Options&) {}},
      {"fps=abc\nbitrate=+15", [](Options&) {}, [](Options& o) { o.bitrate = 15; }},
      {"fps=60", [](Options& o) { o.fps = 144; }, [](Options& o) { o.fps = 144; }},
      {"codec=h264", [](Options&) {}, [](Options& o) { o.h264 = true; }},
      {"codec=hevc", [](Options& o) { o.h264 = true; }, [](Options& o) { o.h264 = true; }},
      {"fullscreen=0", [](Options&) {}, [](Options& o) { o.fullscreen = false; }},
      {"fullscreen=0", [](Options& o) { o.fullscreen = true; }, [](Options&) {}},
      {"gamepad=0\nrumble=0\naudio=0\nadaptive=0\ncapture_keys=0\nclipboard=0", [](Options&) {},
       [](Options& o) {
         // Each "0" switch in the file sets the matching no_* field; adaptive=0 sets
         // fixed_bitrate.
         o.no_gamepad = o.no_rumble = o.no_audio = o.fixed_bitrate = true;
         o.no_capture_keys = o.no_clipboard = true;
       }},
      // A switch's value is "0" or "1"; any other value in the file leaves the default on.
      {"gamepad=yes\nrumble=", [](Options&) {}, [](Options&) {}},
      {"gamepad=1", [](Options& o) { o.no_gamepad = true; },
       [](Options& o) { o.no_gamepad = true; }},
      {"overlay=1\nmic=1\nfull_color=1\nswap_ab=1\nswap_xy=1", [](Options&) {},
       [](Options& o) { o.overlay = o.mic = o.full_color = o.swap_ab = o.swap_xy = true; }},
      {"quit_combo=start_back\nquit_hold=2000", [](Options&) {},
       [](Options& o) {
         // start_back gives 0x0030, and quit_hold takes the milliseconds as given.
         o.quit_mask = 0x0030;
         o.quit_hold = 2000;
       }},
      {"quit_combo=lb_rb_l3_r3", [](Options&) {}, [](Options& o) { o.quit_mask = 0x03C0; }},
      {"quit_combo=START_BACK\nquit_hold=abc", [](Options&) {}, [](Options&) {}},
      {"key_quit=7\nkey_full=\nkey_mouse=Xyz", [](Options&) {},
       [](Options& o) { o.key_quit = '7'; }},
  };
  // Further cases show more rules: a bad fps is skipped while bitrate=+15 is still read. Combo
  // names are case-sensitive, so START_BACK is ignored, as is a non-numeric hold. A key must be
  // exactly one character, so only key_quit=7 is used.
  for (const Case& c : cases) {
    Options options;
    c.command_line(options);
    // Called after the command-line fields are set, the same order parse_play follows with
    // --use-settings.
    options.apply_settings(settings::Settings::parse(c.file));
    Options expected;
    // Order matters: defaults first, then the command line, then the case's differences, each
    // overwriting the one before.
    defaults(expected);
    c.command_line(expected);
    c.expect(expected);
    // Only the file text labels a failure, since the lambdas cannot be printed.
    EXPECT_TRUE(options == expected) << c.file;
  }
}

TEST(ParsePlay, TheCommandPrintsTheErrorLine) {
  // The binary prefixes "NYRO: " to parse_play's message, prints it alone on stderr with nothing
  // on stdout, and exits 1.
  auto r = test::run_process({NYRO_BINARY, "play", "1.2.3.4", "extra"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "NYRO: unknown option \"extra\"\n");
  // client reaches the same parser as play and gives the same error text.
  auto needs = test::run_process({NYRO_BINARY, "client", "--pin"});
  EXPECT_EQ(needs.exit_code, 1);
  EXPECT_EQ(needs.err, "NYRO: --pin needs a value\n");
}

TEST(HidePlaySecrets, OverwritesPinsAndLinkKeysInPlace) {
  struct Case {
    std::vector<std::string> before, after;
  } cases[] = {
      {{"10.0.0.2", "--pin", "1234", "--fps", "60"}, {"10.0.0.2", "--pin", "xxxx", "--fps", "60"}},
      {{"nyro://relay.example#r=ab&k=secret"}, {"nyro://relay.example#xxxxxxxxxxxxx"}},
      {{"--pin"}, {"--pin"}},
      {{"--pin", "--pin", "7"}, {"--pin", "xxxxx", "7"}},
      {{"192.168.1.5", "--no-prompt"}, {"192.168.1.5", "--no-prompt"}},
      {{"CODE-42", "--no-prompt"}, {"xxxxxxx", "--no-prompt"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> storage = c.before;
    std::vector<char*> words;
    // The pointers point into storage's strings, so storage must not grow or move while words is
    // in use.
    for (auto& word : storage) words.push_back(word.data());
    // The predicate marks any word starting with "CODE-" as a secret to hide.
    hide_play_secrets(words, [](std::string_view w) { return w.starts_with("CODE-"); });
    // Turning each char* back into a string shows what was written through the pointers.
    std::vector<std::string> seen(words.begin(), words.end());
    EXPECT_EQ(seen, c.after);
  }
}

// After login or register, the three words following the name are overwritten and later ones are
// kept. After connect, the word following the name is a device id and stays even when the
// predicate matches it, while the --pin value and later matching words are hidden. add, a bare
// login with only a name, and an empty list are left unchanged.
TEST(HideAccountSecrets, OverwritesSignInSecretsAndThePlayersInPlace) {
  struct Case {
    std::vector<std::string> before, after;
  } cases[] = {
      {{"login", "alice", "hunter2"}, {"login", "alice", "xxxxxxx"}},
      {{"register", "bob", "pw", "-", "123456"}, {"register", "bob", "xx", "x", "xxxxxx"}},
      {{"login", "carol", "pw", "RECOVERY", "1", "more"},
       {"login", "carol", "xx", "xxxxxxxx", "x", "more"}},
      {{"login", "dave"}, {"login", "dave"}},
      {{"connect", "alice", "7", "--pin", "123456", "CODE-1"},
       {"connect", "alice", "7", "--pin", "xxxxxx", "xxxxxx"}},
      {{"connect", "alice", "CODE-1"}, {"connect", "alice", "CODE-1"}},  // a device id
      {{"add", "hunter2"}, {"add", "hunter2"}},
      {{}, {}},
  };
  for (auto& c : cases) {
    std::vector<std::string> storage = c.before;
    std::vector<char*> words;
    // The words are taken from storage's buffers, so the overwriting shows in storage through
    // these pointers.
    for (auto& word : storage) words.push_back(word.data());
    hide_account_secrets(words, [](std::string_view w) { return w.starts_with("CODE-"); });
    std::vector<std::string> seen(words.begin(), words.end());
    // The lengths in each case stay unchanged: only characters are replaced, never removed.
    EXPECT_EQ(seen, c.after);
  }
}

}  // namespace
}  // namespace nyro
