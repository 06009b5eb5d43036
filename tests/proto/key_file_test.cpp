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

TEST(KeyFile, UnreadableFilesGiveAnEmptyMap) {
  test::TempHome temp;
  EXPECT_TRUE(load_keys("hosts.txt").empty());  // missing
  temp.write("hosts.txt", "1 " + kHexA + "\n2 \xff\xfe\n");
  EXPECT_TRUE(load_keys("hosts.txt").empty());  // not valid UTF-8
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
