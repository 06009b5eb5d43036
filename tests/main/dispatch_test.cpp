#include "main/dispatch.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace nyro {
namespace {

test::ProcessResult run_nyro(std::vector<std::string> words) {
  words.insert(words.begin(), NYRO_BINARY);
  return test::run_process(words);
}

TEST(Dispatch, HelpTextIsTheFixedText) {
  EXPECT_EQ(kHelpText.size(), 1426u);
  std::size_t lines = 1;
  for (char c : kHelpText) lines += c == '\n';
  EXPECT_EQ(lines, 26u);
  EXPECT_NE(kHelpText.back(), '\n');
}

TEST(Dispatch, VersionAndHelpWords) {
  auto version = run_nyro({"version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "0.7.0\n");
  EXPECT_EQ(version.err, "");

  for (std::string word : {"help", "-h", "--help"}) {
    auto help = run_nyro({word});
    EXPECT_EQ(help.exit_code, 0) << word;
    EXPECT_EQ(help.out, std::string(kHelpText) + "\n") << word;
    EXPECT_EQ(help.err, "") << word;
  }
}

TEST(Dispatch, UnknownWordsPrintTheErrorLineAndHelpOnStandardError) {
  for (std::string word : {"HOST", "Help", "ui ", "x"}) {
    auto r = run_nyro({word});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "NYRO: unknown command \"" + word + "\"\n\n" + std::string(kHelpText) + "\n")
        << word;
  }
}

TEST(Dispatch, VddArguments) {
  struct Case {
    std::vector<std::string> words;
    std::uint32_t w, h;
    std::uint64_t hold;
  };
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
    std::string label = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(a.width, c.w) << label;
    EXPECT_EQ(a.height, c.h) << label;
    EXPECT_EQ(a.hold_seconds, c.hold) << label;
  }
}

}  // namespace
}  // namespace nyro
