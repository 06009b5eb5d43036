/*
 * Checks command dispatch by running the built nyro binary and reading its exit code, stdout and
 * stderr. usage_lines parses the USAGE block of the printed help into command words and
 * descriptions, which are matched in order against the in-process commands() table and
 * find_command. Further tests check that version and the help words print to stdout with code 0,
 * that unknown words print an error and the help to stderr with code 1, and what parse_vdd returns
 * for each vdd argument list.
 */
#include "main/dispatch.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace nyro {
namespace {

test::ProcessResult run_nyro(std::vector<std::string> words) {
  // The binary path becomes the first word; the rest are passed as given, including empty words
  // and words with spaces.
  words.insert(words.begin(), NYRO_BINARY);
  return test::run_process(words);
}

// The usage lines of a help text: each one's command word (empty for the bare `nyro`) and its
// description, in order.
std::vector<std::pair<std::string, std::string>> usage_lines(const std::string& help) {
  std::vector<std::pair<std::string, std::string>> out;
  // Reading starts just after "USAGE\n" (6 characters) and runs until the first empty line or the
  // end of the text.
  std::size_t at = help.find("USAGE\n");
  if (at == std::string::npos) return out;
  at += 6;
  while (at < help.size()) {
    std::size_t end = help.find('\n', at);
    if (end == std::string::npos) end = help.size();
    const std::string line = help.substr(at, end - at);
    at = end + 1;
    if (line.empty()) break;
    // "  nyro word args", at least two blanks, then the description.
    EXPECT_TRUE(line.starts_with("  nyro")) << line;
    // Searching from index 2 skips the two-blank indent, so gap is the first double blank after
    // the usage. For example, "  nyro host   Run..." gives the usage "nyro host".
    const std::size_t gap = line.find("  ", 2);
    EXPECT_NE(gap, std::string::npos) << line;
    if (gap == std::string::npos) continue;
    const std::string usage = line.substr(2, gap - 2);
    const std::size_t text = line.find_first_not_of(' ', gap);
    std::string word;
    // A usage longer than "nyro " has a command word, which runs to the next blank: "nyro play
    // [ip] [options]" gives "play". A word in <> or [] is an argument, so the line belongs to the
    // bare command, as does "nyro" alone.
    if (usage.size() > 5) {
      word = usage.substr(5, usage.find(' ', 5) - 5);
      if (word.starts_with("<") || word.starts_with("[")) word.clear();
    }
    // A line with nothing after the gap gets an empty description, which the test flags.
    out.emplace_back(word, text == std::string::npos ? "" : line.substr(text));
  }
  return out;
}

TEST(Dispatch, HelpListsEveryCommandWordOfTheDispatchTableOnALineOfItsOwn) {
  auto help = run_nyro({"help"});
  ASSERT_EQ(help.exit_code, 0);
  const auto lines = usage_lines(help.out);
  const auto table = commands();
  // Equal counts are checked first so that lines[i] below stays in range.
  ASSERT_EQ(lines.size(), table.size()) << help.out;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Command& command = table[i];
    EXPECT_EQ(lines[i].first, command.word) << help.out;
    EXPECT_FALSE(lines[i].second.empty()) << command.word;
    // The other words for it stand on its line, and all of them reach it.
    for (std::string_view alias : command.aliases) {
      if (alias.empty()) continue;
      EXPECT_NE(lines[i].second.find("nyro " + std::string(alias)), std::string::npos) << alias;
      EXPECT_EQ(find_command(alias), &command) << alias;
    }
    EXPECT_EQ(find_command(command.word), &command) << command.word;
  }
  // Every word this program has answered to is still in the table.
  for (std::string word :
       {"", "ui", "serve", "host", "play", "client", "open", "account", "publish", "vdd", "modes",
        "codecs", "test444", "version", "help", "-h", "--help"}) {
    // The empty word must find a command, the one for the bare `nyro`.
    EXPECT_NE(find_command(word), nullptr) << word;
  }
  // The lines people already know stay as they were.
  for (const char* known : {
           "\nUSAGE\n  nyro                          Open the NYRO window.\n",
           "\n  nyro host                     Run on the gaming PC. Shows the PIN and waits.\n",
           "\n  nyro play [ip] [options]      Run on the device you play on. Without an IP it "
           "searches the network.\n",
           "\n  --use-settings        Use everything saved in the NYRO window's settings\n\nIN "
           "THE PLAYER (hold Ctrl+Alt+Shift)\n  Q quit    F fullscreen    M game-mouse mode (for "
           "mouse-look games)\n",
       }) {
    // Matching includes the exact padding, so changing the column width breaks these lines.
    EXPECT_NE(help.out.find(known), std::string::npos) << known;
  }
  // This is Linux: its desktop has a Super key, not a Windows key.
  EXPECT_EQ(help.out.find("Windows"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--no-capture-keys     Leave the Super key and Alt+Tab"),
            std::string::npos);
}

TEST(Dispatch, VersionAndHelpWords) {
  auto version = run_nyro({"version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "0.7.0\n");
  EXPECT_EQ(version.err, "");

  // Each help word prints help_text plus one newline to stdout and nothing to stderr.
  for (std::string word : {"help", "-h", "--help"}) {
    auto help = run_nyro({word});
    EXPECT_EQ(help.exit_code, 0) << word;
    EXPECT_EQ(help.out, help_text() + "\n") << word;
    EXPECT_EQ(help.err, "") << word;
  }
}

TEST(Dispatch, UnknownWordsPrintTheErrorLineAndHelpOnStandardError) {
  // Matching is exact: letter case or a trailing blank makes a word unknown. An empty argument is
  // refused even though find_command("") finds the bare command, so the binary treats an empty
  // argument differently from no argument.
  for (std::string word : {"HOST", "Help", "ui ", "x", ""}) {
    auto r = run_nyro({word});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "NYRO: unknown command \"" + word + "\"\n\n" + help_text() + "\n") << word;
  }
}

TEST(Dispatch, VddArguments) {
  struct Case {
    std::vector<std::string> words;
    std::uint32_t w, h;
    std::uint64_t hold;
  };
  // With no words the size is 1920x1080 and the hold is 5. A size needs digits with an optional
  // '+' on each side of one 'x', each fitting 32 bits. Otherwise both sides fall back, while a
  // valid size survives a bad hold. The hold accepts the full 64-bit range but not a leading
  // blank.
  const Case cases[] = {
      {{}, 1920, 1080, 5},
      {{"2560x1440"}, 2560, 1440, 5},
      {{"2560"}, 1920, 1080, 5},
      {{"x1440"}, 1920, 1080, 5},
      {{"-1x5"}, 1920, 1080, 5},
      {{"+1280x+720", "+7"}, 1280, 720, 7},
      {{"1280x720", "abc"}, 1280, 720, 5},
      {{"1280x720x3"}, 1920, 1080, 5},
      {{"4294967296x10"}, 1920, 1080, 5},
      {{"800x600", "18446744073709551615"}, 800, 600, 18446744073709551615ull},
      {{"800x600", " 3"}, 800, 600, 5},
  };
  for (const auto& c : cases) {
    VddArgs a = parse_vdd(c.words);
    // The label shows only the first word; for the hold cases the size word is enough to tell them
    // apart.
    std::string label = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(a.width, c.w) << label;
    EXPECT_EQ(a.height, c.h) << label;
    EXPECT_EQ(a.hold_seconds, c.hold) << label;
  }
}

}  // namespace
}  // namespace nyro
