/*
 * Tests the text table behind the native window: Texts parses the page's quoted key:'text' entries
 * for Arabic and English, lays the window's own fixed rows over them, and answers lookups with
 * fallbacks. explain and explain_link turn raw error messages into those texts, matching whole
 * messages first and then contained phrases in a fixed order, while leaving anything unrecognised
 * untouched. Some tests use the fixture page and others the embedded page, which they skip when it
 * holds no dictionary.
 */
#include "ui/native/texts.h"

#include <gtest/gtest.h>

#include <set>

#include "frame_support.h"

namespace nyro::ui::native {
namespace {

using testing::fixture_texts;

TEST(Texts, PageDictionaryEntriesAndEscapes) {
  struct Case {
    const char* block;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"a:'x', b:'y\\'z', c:'\\\\', d:'\\n'", {{"a", "x"}, {"b", "y'z"}, {"c", "\\"}, {"d", "n"}}},
      // A key needs the colon and the quote right after it.
      {"k :'no', k2:'yes'", {{"k2", "yes"}}},
      // The later entry wins.
      {"off:'one',\noff:'two'", {{"off", "two"}}},
      // A text that runs to the end of the block is taken as far as it goes.
      {"tail:'unterminated", {{"tail", "unterminated"}}},
  };
  for (const Case& c : cases) {
    std::unordered_map<std::string, std::string> map;
    // Entries are added to the map given in, so a key seen twice keeps its last text.
    Texts::parse_block(c.block, map);
    EXPECT_EQ(map.size(), c.expected.size()) << c.block;
    for (const auto& [key, text] : c.expected) EXPECT_EQ(map[key], text) << c.block;
  }
}

TEST(Texts, LookupFollowsLanguageThenArabicThenKey) {
  // The page's L object holds an ar block and an en block; each is read with parse_block.
  const Texts t = Texts::from_page(
      "const L = {\nar: {\nonlyAr:'عربي', both:'كلاهما'\n},\nen: {\nonlyEn:'English', "
      "both:'Both', shareTitle:'from the page'\n}};\n");
  EXPECT_EQ(t.get(false, "onlyEn"), "English");
  // true selects Arabic: a key only in English is not borrowed, so the key itself comes back.
  EXPECT_EQ(t.get(true, "onlyEn"), "onlyEn");
  // English falls back to Arabic before falling back to the key.
  EXPECT_EQ(t.get(false, "onlyAr"), "عربي");
  EXPECT_EQ(t.get(true, "onlyAr"), "عربي");
  EXPECT_EQ(t.get(false, "both"), "Both");
  EXPECT_EQ(t.get(true, "both"), "كلاهما");
  EXPECT_EQ(t.get(false, "noSuchKey"), "noSuchKey");
  // The window's own rows replace the page's texts for the same key.
  EXPECT_EQ(t.get(false, "shareTitle"), "Share your game");
  EXPECT_EQ(t.get(true, "shareTitle"), "شارك لعبتك");
}

TEST(Texts, PageWithoutDictionaryGivesTheOwnTableAlone) {
  const Texts t = Texts::from_page("<html>no dictionary</html>");
  // With no dictionary only the own rows remain, one Arabic and one English text for each of the
  // 58 keys.
  EXPECT_EQ(t.size(), 2 * own_text_count());
  EXPECT_EQ(own_text_count(), 58u);
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < own_text_count(); ++i) {
    keys.insert(own_text_key(i));
    EXPECT_TRUE(t.has(true, own_text_key(i)));
    EXPECT_TRUE(t.has(false, own_text_key(i)));
  }
  // Counting distinct keys in a set shows no own key is listed twice.
  EXPECT_EQ(keys.size(), 58u);
  EXPECT_EQ(t.get(false, "idle"), "—");
  EXPECT_EQ(t.get(true, "idle"), "—");
  EXPECT_EQ(t.get(false, "joinRequest"), "wants to join and play");
}

TEST(Texts, FixturePageReadsInItsWrittenForm) {
  const Texts& t = fixture_texts();
  EXPECT_EQ(t.get(false, "noFriends"), "No friends yet. Type a friend's username and add them.");
  EXPECT_EQ(t.get(false, "offline"), "Offline");
  EXPECT_EQ(t.get(true, "settings"), "الإعدادات");
  // Placeholders such as {v} are kept as written; filling them is left to the caller.
  EXPECT_EQ(t.get(false, "updateReady"), "NYRO {v} is ready, signed and verified.");
  // No key of the window's own table stands in the page.
  const std::string page = testing::read_file(testing::fixture_path("page.html"));
  // Checks that the page and the own table share no key, so the override in the lookup never hides
  // a page text.
  for (std::size_t i = 0; i < own_text_count(); ++i)
    EXPECT_EQ(page.find(std::string(own_text_key(i)) + ":'"), std::string::npos) << own_text_key(i);
}

TEST(Texts, ExplainTurnsKnownMessagesIntoTheirTexts) {
  const Texts& t = fixture_texts();
  struct Case {
    const char* message;
    const char* english;
  };
  const Case cases[] = {
      {"denied", "Your other device refused the sign-in."},
      {"wrong PIN", "Wrong PIN. Check the PIN shown on the PC."},
      {"bad address", "Pick a PC from the list or type its address. Example: 192.168.1.20"},
      {"not friends", "You need to be friends first."},
      {"bad username", "Usernames are 3-20 lowercase letters, digits, _ or ."},
      {"bad password", "Passwords need 8 characters or more."},
      {"no such user", "No user with that name."},
      {"username taken", "That username is taken."},
      {"that PC is offline", "That device is offline."},
      {"wrong recovery code", "Wrong recovery code."},
      {"the PC owner declined", "The PC owner declined your request to join."},
      {"the PC asked for its PIN", "Type the PIN shown on the PC, then press \"Start playing\"."},
      {"the PC ended the session", "The PC ended the session."},
      {"no trusted device online",
       "No trusted device is online to approve. Open NYRO on another device or use your "
       "recovery code."},
      {"wrong authenticator code", "Wrong or expired code. Type the current code from the app."},
      {"lost connection to the PC", "Lost connection to the PC."},
      {"wrong username or password", "Wrong username or password."},
      {"too many attempts, wait a minute", "Too many attempts, wait a minute."},
      // Contained phrases, in their order.
      {"the PC at 10.0.0.2 did not answer in 6 s",
       "The PC did not answer. Check that NYRO is running there as \"Gaming PC\" and allowed "
       "through the firewall."},
      {"account locked", "Account locked for 10 minutes after wrong passwords."},
      {"this link is no longer valid",
       "This link has ended or changed. Ask your friend for a new one."},
      {"cannot reach the link: refused",
       "Could not reach the link. Your friend may have stopped it or lost internet."},
      {"locked: did not answer",
       "The PC did not answer. Check that NYRO is running there as \"Gaming PC\" and allowed "
       "through the firewall."},
      {"cannot open UDP port 47810: Address already in use",
       "NYRO is already running on this device."},
      // Unknown messages and near misses stay as they are.
      {"Lost connection to the PC", "Lost connection to the PC"},
      {"wrong pin", "wrong pin"},
      {"", ""},
  };
  // Exact messages map to their texts; contained phrases are tried in order, so "locked: did not
  // answer" takes the did-not-answer text rather than the account-locked one; matching is
  // case-sensitive, so "wrong pin" and a capitalised message stay as they are, and empty stays
  // empty.
  for (const Case& c : cases) EXPECT_EQ(explain(t, false, c.message), c.english) << c.message;
  EXPECT_EQ(explain(t, true, "denied"), "جهازك الثاني رفض الدخول.");
  // Arabic uses the same matching: an unknown message stays as it is in both languages.
  EXPECT_EQ(explain(t, true, "Lost connection to the PC"), "Lost connection to the PC");
}

// A link's failure reads as the page reads it: the relay server that could not be reached by its
// address, then cloudflared's absence or what the tunnel said; the words come from the page.
TEST(Texts, ALinkFailureNamesTheRelayAndTheTunnel) {
  const Texts& t = texts();
  // Skipped rather than failed when the embedded page lacks the link texts, since every expected
  // sentence depends on them.
  if (!t.has(false, "relayDown")) GTEST_SKIP() << "the embedded page holds no text dictionary";
  const std::string relay =
      "the relay server 203.0.113.7:47820 could not be reached (the relay server "
      "203.0.113.7:47820 did not answer (is UDP 47820 open?)); ";
  const std::string missing =
      "cloudflared is not installed. On Debian 12 install the Debian package Cloudflare makes "
      "(from pkg.cloudflare.com); Debian's own archive has none.";
  struct Case {
    std::string error, english;
  };
  // A relay failure prefix becomes a sentence naming the relay and its setting, followed by the
  // tunnel part: the missing-installer text, or the tunnel's own message as written; a message
  // with no known part stays unchanged.
  const Case cases[] = {
      {relay + "cloudflared, tried next, is not installed (on Debian 12 ...)",
       "Could not reach the relay server 203.0.113.7:47820 (the \"Relay server\" setting). " +
           missing},
      {relay + "Cloudflare did not open a tunnel (is the internet reachable?)",
       "Could not reach the relay server 203.0.113.7:47820 (the \"Relay server\" setting). "
       "Cloudflare did not open a tunnel (is the internet reachable?)"},
      {"cloudflared is not installed (on Debian 12 ...)", missing},
      {"port 47812 is in use", "port 47812 is in use"},
  };
  for (const Case& c : cases) EXPECT_EQ(explain_link(t, false, c.error), c.english) << c.error;
  // The missing-installer part is looked up from the table rather than written out, so the test
  // follows whatever Arabic text the page holds.
  EXPECT_EQ(explain_link(t, true, cases[0].error),
            "ما قدرنا نوصل لسيرفر الترحيل 203.0.113.7:47820 (إعداد \"سيرفر الترحيل\"). " +
                t.get(true, "linkMissing"));
}

// A host that ended by itself is explained with how it ended, in the words of each language;
// what only looks like such a message stays as it is.
TEST(Texts, AHostThatStoppedByItselfSaysHow) {
  const Texts& t = texts();
  if (!t.has(false, "eHostStopped")) GTEST_SKIP() << "the embedded page holds no text dictionary";
  struct Case {
    std::string message, english, arabic;
  };
  const std::string en = " Start it again to let your players back in.";
  const std::string ar = " شغّله مرة ثانية عشان يرجع اللاعبين.";
  // Only a bracketed "signal N" or "exit code N" with a number, or no bracket at all, is
  // explained; a bracket without a number, or words after the bracket, leave the message unchanged
  // in both languages.
  const Case cases[] = {
      {"the host stopped unexpectedly (signal 9)",
       "Streaming stopped unexpectedly (signal 9)." + en, "البث وقف فجأة (الإشارة 9)." + ar},
      {"the host stopped unexpectedly (exit code 3)",
       "Streaming stopped unexpectedly (exit code 3)." + en, "البث وقف فجأة (رمز الخروج 3)." + ar},
      {"the host stopped unexpectedly", "Streaming stopped unexpectedly." + en,
       "البث وقف فجأة." + ar},
      {"the host stopped unexpectedly (signal)", "the host stopped unexpectedly (signal)",
       "the host stopped unexpectedly (signal)"},
      {"the host stopped unexpectedly (exit code 3) twice",
       "the host stopped unexpectedly (exit code 3) twice",
       "the host stopped unexpectedly (exit code 3) twice"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(explain(t, false, c.message), c.english) << c.message;
    EXPECT_EQ(explain(t, true, c.message), c.arabic) << c.message;
  }
}

}  // namespace
}  // namespace nyro::ui::native
