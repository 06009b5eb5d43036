#include "proto/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "proto/config.h"
#include "support/temp_home.h"

namespace nyro::proto {
namespace {

const std::string kHexA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kHexB = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

crypto::Key key_of(const std::string& hex) {
  crypto::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return key;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(KeyFile, AFileWithBadLinesLoadsTheGoodOnes) {
  test::TempHome temp;
  const std::string fixture = "1 " + kHexA + "\n" +               // good
                              "  2 " + upper(kHexB) + "  \r\n" +  // spaces, capitals, CR LF: good
                              "+3 " + kHexA + "\n" +              // leading plus: good
                              "18446744073709551615 " + kHexB + "\n" +  // largest id: good
                              "4 " + kHexA.substr(1) + "\n" +           // 63 digits
                              "5 " + kHexA + "0\n" +                    // 65 digits
                              "-6 " + kHexA + "\n" +                    // negative id
                              "x7 " + kHexA + "\n" +                    // not a number
                              "8\t" + kHexA + "\n" +                    // tab instead of the space
                              "9  " + kHexA + "\n" +                    // two spaces
                              "18446744073709551616 " + kHexA + "\n" +  // id too large
                              "10 " + kHexA.substr(2) + "zz\n" +        // not hex
                              "no space at all\n" + "\n" + "1 " +
                              kHexB;  // later line wins, no final LF
  temp.write("paired.txt", fixture);
  const KeyMap expected = {
      {1, key_of(kHexB)},
      {2, key_of(kHexB)},
      {3, key_of(kHexA)},
      {18446744073709551615ull, key_of(kHexB)},
  };
  EXPECT_EQ(load_keys("paired.txt"), expected);
}

TEST(KeyFile, ALineThatIsNotUtf8IsSkippedAloneAndNamed) {
  test::TempHome temp;
  EXPECT_TRUE(load_keys("hosts.txt").empty());  // missing
  // A Latin-1 comment among the keys, and a broken byte inside a key line.
  temp.write("hosts.txt", "1 " + kHexA + "\n# Ger\xe4te im Wohnzimmer\r\n\n2 " + kHexB +
                              "\n3 \xff" + kHexA.substr(1) + "\n4 " + kHexB + "\n");
  const KeyFileContent file = load_key_file("hosts.txt");
  EXPECT_EQ(file.keys, (KeyMap{{1, key_of(kHexA)}, {2, key_of(kHexB)}, {4, key_of(kHexB)}}));
  EXPECT_EQ(file.skipped,
            (std::vector<SkippedLine>{{2, "# Ger\xe4te im Wohnzimmer", "not valid UTF-8"},
                                      {5, "3 \xff" + kHexA.substr(1), "not valid UTF-8"}}));
  EXPECT_TRUE(read_key_text("1 " + kHexA + "\n \r\n\n").skipped.empty());  // blank lines
}

TEST(KeyFile, AFileThatDidNotLoadWholeIsKeptBeforeItIsRewritten) {
  test::TempHome temp;
  const std::string original = "1 " + kHexA + "\n# caf\xe9\n2 " + kHexB + "\n";
  temp.write("paired.txt", original);
  KeyMap keys = load_keys("paired.txt");
  keys[3] = key_of(kHexA);
  ASSERT_TRUE(save_keys("paired.txt", keys).ok());
  EXPECT_EQ(temp.read("paired.txt.bad"), original);
  EXPECT_EQ(load_keys("paired.txt"), keys);  // every readable key is still there

  struct stat st {};
  ASSERT_EQ(::stat((temp.dir() / "paired.txt.bad").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Now whole: saving again leaves the kept copy alone.
  ASSERT_TRUE(save_keys("paired.txt", {}).ok());
  EXPECT_EQ(temp.read("paired.txt.bad"), original);
  EXPECT_FALSE(std::filesystem::exists(temp.dir() / "paired.txt.bad.2"));

  // Another file that did not load whole does not replace the first copy; the same one again
  // is not kept twice.
  const std::string second = "# only a note\n";
  for (int round = 0; round < 2; ++round) {
    temp.write("paired.txt", second);
    ASSERT_TRUE(save_keys("paired.txt", keys).ok());
  }
  EXPECT_EQ(temp.read("paired.txt.bad"), original);
  EXPECT_EQ(temp.read("paired.txt.bad.2"), second);
  EXPECT_FALSE(std::filesystem::exists(temp.dir() / "paired.txt.bad.3"));

  // When no copy can be kept, the file is not rewritten at all.
  std::filesystem::create_directories(temp.dir() / "hosts.txt.bad" / "inside");
  for (int copy = 2; copy <= 9; ++copy) {
    temp.write("hosts.txt.bad." + std::to_string(copy), "taken");
  }
  temp.write("hosts.txt", original);
  EXPECT_FALSE(save_keys("hosts.txt", {{9, key_of(kHexB)}}).ok());
  EXPECT_EQ(temp.read("hosts.txt"), original);
}

TEST(KeyFile, EachSkippedLineIsSaidOnce) {
  const auto first = read_key_text("x\n1 " + kHexA + "\n\xe9\n").skipped;
  SkippedLineNotes notes;
  EXPECT_EQ(notes.fresh("paired.txt", first),
            (std::vector<std::string>{
                "paired.txt line 1 is skipped (not an id and a key); the file is kept as "
                "paired.txt.bad when it is next written",
                "paired.txt line 3 is skipped (not valid UTF-8); the file is kept as "
                "paired.txt.bad when it is next written"}));
  EXPECT_TRUE(notes.fresh("paired.txt", first).empty());  // loaded again
  // The same line in another file, or another text on that line, is new.
  EXPECT_EQ(notes.fresh("hosts.txt", first).size(), 2u);
  EXPECT_EQ(notes.fresh("paired.txt", read_key_text("y\n").skipped).size(), 1u);
}

TEST(KeyFile, AWrittenFileReadsBackInLowerCaseAndIsPrivate) {
  test::TempHome temp;
  config_dir();  // the folder as the program creates it
  temp.write("hosts.txt", "7 " + upper(kHexA) + "\n");
  KeyMap keys = load_keys("hosts.txt");
  keys[5] = key_of(kHexB);
  ASSERT_TRUE(save_keys("hosts.txt", keys).ok());
  EXPECT_EQ(temp.read("hosts.txt"), "5 " + kHexB + "\n7 " + kHexA + "\n");
  EXPECT_EQ(load_keys("hosts.txt"), keys);

  struct stat st {};
  ASSERT_EQ(::stat((temp.dir() / "hosts.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(temp.dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(save_keys("hosts.txt", {}).ok());
  EXPECT_EQ(temp.read("hosts.txt"), "");
}

TEST(KeyFile, AFailedSaveIsReportedAndKeepsTheOldFile) {
  test::TempHome temp;
  ASSERT_TRUE(save_keys("paired.txt", {{1, key_of(kHexA)}}).ok());
  // A folder where the file should be cannot be replaced by rename.
  std::filesystem::create_directories(temp.dir() / "blocked.txt" / "inside");
  EXPECT_FALSE(save_keys("blocked.txt", {{1, key_of(kHexA)}}).ok());
  EXPECT_TRUE(std::filesystem::is_directory(temp.dir() / "blocked.txt" / "inside"));
  EXPECT_EQ(load_keys("paired.txt").size(), 1u);
}

}  // namespace
}  // namespace nyro::proto
