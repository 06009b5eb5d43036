/*
 * Tests the signed release manifest: the exact text that gets signed, and acceptance only of
 * well-formed manifests signed with the key. It also tests the hex codec used for digests and
 * signatures. Test programs are built with the test key, so manifest_ok without a key argument
 * checks against it too.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "update/support/test_key.h"

namespace nyro::update {
namespace {

using nlohmann::json;
using test::kTestPublicKey;

// Builds a manifest that passes: its signature covers the signed text of its version, its size and
// a 64-digit lower-case digest.
json good_manifest() {
  const std::string sha(64, 'a');
  return {{"version", "0.7.1"},
          {"size", 1234},
          {"sha256", sha},
          {"sig", test::test_sign(signed_text("0.7.1", 1234, sha))}};
}

// Every field is kept even when empty, so the '|' separators always appear.
TEST(SignedText, JoinsPrefixVersionSizeAndDigest) {
  EXPECT_EQ(signed_text("0.7.1", 1234, "ab"), "nyro-update-v1|0.7.1|1234|ab");
  EXPECT_EQ(signed_text("", 0, ""), "nyro-update-v1||0|");
}

TEST(Manifest, TheBuiltInKeyOfTestProgramsIsTheTestKey) {
  EXPECT_TRUE(manifest_ok(good_manifest()));
  EXPECT_TRUE(manifest_ok(good_manifest(), kTestPublicKey));
}

// Changing the version or the size alone breaks the signature, since both are part of the signed
// text. The signature's hex may be in any case, but the digest must be lower case.
TEST(Manifest, AcceptsOnlyWellFormedManifestsSignedWithTheKey) {
  auto upper_sig = good_manifest();
  std::string sig = upper_sig["sig"];
  std::transform(sig.begin(), sig.end(), sig.begin(), ::toupper);
  upper_sig["sig"] = sig;

  auto with = [](const char* key, json value) {
    auto m = good_manifest();
    m[key] = std::move(value);
    return m;
  };
  auto without = [](const char* key) {
    auto m = good_manifest();
    m.erase(key);
    return m;
  };
  const std::string good_sig = good_manifest()["sig"];
  const std::string sha(64, 'a');

  // Size must be a non-negative JSON integer. 1234.0 and 1.234e3 parse as floating-point numbers
  // and fail even though they equal 1234. A signature cut to 127 digits or grown to 130 also
  // fails.
  const struct {
    const char* name;
    json manifest;
    bool ok;
  } cases[] = {
      {"good", good_manifest(), true},
      {"signature in upper case", upper_sig, true},
      {"extra members", with("note", "hello"), true},
      {"signature of 127 digits", with("sig", good_sig.substr(0, 127)), false},
      {"signature of 130 digits", with("sig", good_sig + "00"), false},
      {"signature with a non-hex pair", with("sig", "zz" + good_sig.substr(2)), false},
      {"signature not a string", with("sig", 5), false},
      {"no signature", without("sig"), false},
      {"size as a fraction",
       json::parse(R"({"version":"0.7.1","size":1234.0,"sha256":")" + sha + R"(","sig":")" +
                   good_sig + "\"}"),
       false},
      {"size with an exponent",
       json::parse(R"({"version":"0.7.1","size":1.234e3,"sha256":")" + sha + R"(","sig":")" +
                   good_sig + "\"}"),
       false},
      {"size as text", with("size", "1234"), false},
      {"negative size", with("size", -1234), false},
      {"no size", without("size"), false},
      {"no version", without("version"), false},
      {"version not a string", with("version", 7), false},
      {"other version", with("version", "0.7.2"), false},
      {"other size", with("size", 1235), false},
      {"digest with one letter in upper case", with("sha256", "A" + sha.substr(1)), false},
      {"no digest", without("sha256"), false},
      {"not an object", json::array({1, 2}), false},
      {"null", json(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_ok(c.manifest), c.ok) << c.name;
}

// Any key but the built-in test key is refused, including the test key with its first two hex
// digits dropped.
TEST(Manifest, RefusesAnotherKeyAndKeysThatAreNotPoints) {
  EXPECT_FALSE(manifest_ok(good_manifest(), std::string(64, '0')));
  EXPECT_FALSE(manifest_ok(good_manifest(), std::string(kTestPublicKey.substr(2))));
  EXPECT_FALSE(manifest_ok(good_manifest(),
                           "bd758c7cd5d734d05d4ba9a89ebe1d6ef50ae30f565076f58b44ad138be2e1d2"));
}

// Hex pairs decode in either case. A '+' may stand before a single digit to make one byte, so
// "+F+0" gives 0x0f 0x00. A trailing '+', a sign, a space or an odd digit count is refused.
TEST(Hex, DecodesPairsAndAllowsAPlusBeforeOneDigit) {
  const struct {
    const char* text;
    std::optional<std::vector<std::uint8_t>> bytes;
  } cases[] = {
      {"", std::vector<std::uint8_t>{}},
      {"00ff", std::vector<std::uint8_t>{0x00, 0xff}},
      {"AbCd", std::vector<std::uint8_t>{0xab, 0xcd}},
      {"+f", std::vector<std::uint8_t>{0x0f}},
      {"+F+0", std::vector<std::uint8_t>{0x0f, 0x00}},
      {"f+", std::nullopt},
      {"++", std::nullopt},
      {"-1", std::nullopt},
      {"0g", std::nullopt},
      {" 1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unhex(c.text), c.bytes) << '"' << c.text << '"';
  // hex writes lower case, and its output decodes back to the same bytes.
  const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(hex(bytes), "007fabff");
  EXPECT_EQ(unhex(hex(bytes)), bytes);
}

}  // namespace
}  // namespace nyro::update
