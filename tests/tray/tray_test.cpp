/*
 * Tests Tray on a RecordingBackend, which counts runs, posts and removals and holds posted
 * notifications until the test delivers them. Each case can therefore check what reached the icon
 * apart from what was printed through the StatusWriter into a temporary file. The cases cover
 * order and cutting. Nothing happens before start, a second start is ignored, and remove acts once
 * even when called concurrently. Only the newest pending notification is shown, and texts are cut
 * by units without splitting a character. Without a session bus the desktop backend stays silent
 * while printing goes on.
 */
#include "tray/tray.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "tray/indicator_backend.h"
#include "tray/recording_backend.h"

namespace nyro::tray {
namespace {

// A tray on the recording backend that prints into a file of its own.
struct Recorded {
  // Declared first so it exists before out, which writes to it; tray is built last because it
  // holds both backend and out.
  std::FILE* file = std::tmpfile();
  proto::StatusWriter out{file};
  RecordingBackend backend;
  Tray tray{backend, out, [] { return false; }};

  ~Recorded() { std::fclose(file); }

  // Flushes, rewinds and reads the whole file, so each call returns everything printed so far, not
  // just new lines.
  std::string printed() {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file)) text.append(buf, n);
    return text;
  }
};

// Before start, notify prints nothing and remove reaches nothing.
TEST(Tray, NotificationsBeforeStartDoNothing) {
  Recorded r;
  r.tray.notify("title", "text");
  r.tray.remove();
  EXPECT_EQ(r.printed(), "");
  EXPECT_EQ(r.backend.posts(), 0);
  EXPECT_EQ(r.backend.removals(), 0);
}

TEST(Tray, NewestPendingNotificationWins) {
  Recorded r;
  r.tray.start([] {}, [] {});
  r.backend.wait_running();
  r.tray.notify("first", "one");
  r.tray.notify("second", "two");
  // Both lines are printed at notify time. After delivery two posts are counted, yet only the
  // newer one is shown.
  EXPECT_EQ(r.printed(), "[tray] notification: first: one\n[tray] notification: second: two\n");
  r.backend.deliver_posts();
  EXPECT_EQ(r.backend.posts(), 2);
  EXPECT_EQ(r.backend.shown(), (std::vector<Notification>{{"second", "two"}}));
  // A later one is shown on its own again.
  r.tray.notify("third", "three");
  r.backend.deliver_posts();
  EXPECT_EQ(r.backend.shown().back(), (Notification{"third", "three"}));
}

TEST(Tray, NotificationsAreCutToTheirLimits) {
  Recorded r;
  r.tray.start([] {}, [] {});
  r.backend.wait_running();
  const std::string arabic_letter = "م";         // one unit, two bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // two units, four bytes
  // The limits are 63 units for a title and 255 for a text. Third case: 62 letters plus the
  // two-unit emoji make 64, and the emoji cannot be split, so it is dropped whole. Fourth case: 61
  // plus 2 is exactly 63, so it stays.
  struct Case {
    std::string title, text, shown_title, shown_text;
  } cases[] = {
      {std::string(70, 't'), std::string(300, 'b'), std::string(63, 't'), std::string(255, 'b')},
      {std::string(63, 't'), std::string(255, 'b'), std::string(63, 't'), std::string(255, 'b')},
      {std::string(62, 't') + emoji, "", std::string(62, 't'), ""},
      {std::string(61, 't') + emoji, "x", std::string(61, 't') + emoji, "x"},
  };
  std::string many_letters;
  // 300 two-byte letters make 600 bytes. The shown text keeps 255 letters, 510 bytes, so the limit
  // counts units, not bytes.
  for (int i = 0; i < 300; ++i) many_letters += arabic_letter;
  std::string first_255;
  for (int i = 0; i < 255; ++i) first_255 += arabic_letter;
  for (const auto& c : cases) {
    r.tray.notify(c.title, c.text);
    r.backend.deliver_posts();
    EXPECT_EQ(r.backend.shown().back(), (Notification{c.shown_title, c.shown_text}));
  }
  r.tray.notify("t", many_letters);
  r.backend.deliver_posts();
  EXPECT_EQ(r.backend.shown().back().text, first_255);
  // The printed line keeps the whole texts.
  EXPECT_NE(r.printed().find(std::string(70, 't') + ": " + std::string(300, 'b')),
            std::string::npos);
}

TEST(Tray, CutNeverSplitsACharacter) {
  // A two-unit character that would not fully fit is left out, as at a limit of 2 after one unit;
  // at 3 it fits. Input that is not well-formed is still cut, keeping one byte at a limit of 1.
  EXPECT_EQ(cut_units("abc", 2), "ab");
  EXPECT_EQ(cut_units("a\xF0\x9F\x98\x80", 2), "a");
  EXPECT_EQ(cut_units("a\xF0\x9F\x98\x80", 3), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_units("\xff\xfe", 1), "\xff");
  // The tip in each language must fit kTipUnits without cutting.
  for (bool arabic : {true, false}) EXPECT_LE(texts(arabic).tip.size(), kTipUnits);
}

TEST(Tray, LanguageFollowsTheSavedSetting) {
  struct Case {
    const char* file;  // nullptr: no settings file at all
    bool arabic;
  } cases[] = {{"lang=en\n", false}, {"lang=ar\n", true},    {"lang=EN\n", true},
               {"lang=\n", true},    {"theme=dark\n", true}, {nullptr, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    const settings::FixedSource source(c.file ? settings::Settings::parse(c.file)
                                              : settings::Settings());
    EXPECT_EQ(arabic(source), c.arabic);

    std::FILE* file = std::tmpfile();
    proto::StatusWriter out(file);
    RecordingBackend backend;
    {
      // The tray is destroyed at the end of this block, before the file is closed. texts_at_start
      // then shows the texts the backend was given when it started.
      Tray tray(backend, out, [&] { return arabic(source); });  // the real language rule
      tray.start([] {}, [] {});
      backend.wait_running();
    }
    std::fclose(file);
    Texts expected = c.arabic ? Texts{"NYRO — شغّال", "افتح NYRO", "خروج من NYRO"}
                              : Texts{"NYRO — running", "Open NYRO", "Quit NYRO"};
    Texts got = backend.texts_at_start();
    EXPECT_EQ(got.tip, expected.tip);
    EXPECT_EQ(got.open, expected.open);
    EXPECT_EQ(got.quit, expected.quit);
  }
}

TEST(Tray, SecondStartIsIgnored) {
  Recorded r;
  std::vector<std::string> calls;
  r.tray.start([&] { calls.push_back("show 1"); }, [&] { calls.push_back("quit 1"); });
  // The clicks run only the first start's callbacks, and the backend was run once.
  r.tray.start([&] { calls.push_back("show 2"); }, [&] { calls.push_back("quit 2"); });
  r.backend.click_open();
  r.backend.click_quit();
  EXPECT_EQ(r.backend.runs(), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"show 1", "quit 1"}));
}

TEST(Tray, RemoveTakesTheIconAwayOnce) {
  Recorded r;
  r.tray.start([] {}, [] {});
  r.backend.wait_running();
  // Two concurrent removes and a third one afterward still count a single removal.
  std::thread other([&] { r.tray.remove(); });
  r.tray.remove();
  other.join();
  r.tray.remove();
  EXPECT_EQ(r.backend.removals(), 1);
  // Still printed afterwards, but there is no icon left to show it.
  r.tray.notify("late", "news");
  EXPECT_EQ(r.printed(), "[tray] notification: late: news\n");
  EXPECT_EQ(r.backend.posts(), 0);
}

TEST(Tray, WithoutASessionBusTheDesktopTrayStaysQuiet) {
  test::TempHome home;  // an empty runtime folder: no bus socket in it
  const char* saved_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointers from getenv may not stay valid once setenv or unsetenv change the
  // environment.
  std::string address = saved_address ? saved_address : "";
  std::string runtime = saved_runtime ? saved_runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", home.root().c_str(), 1);
  EXPECT_FALSE(session_bus_present());

  std::FILE* file = std::tmpfile();
  proto::StatusWriter out(file);
  IndicatorBackend backend;
  {
    Tray tray(backend, out, [] { return false; });
    tray.start([] {}, [] {});  // the thread ends at once
    // Printing does not depend on the backend, so this line appears even though no icon was ever
    // shown.
    tray.notify("still", "printed");
    tray.remove();
  }
  std::rewind(file);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line, "[tray] notification: still: printed\n");
  std::fclose(file);

  // Restores only what was set before. An absent address stays unset, and an absent runtime folder
  // is unset again.
  if (saved_address) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  if (saved_runtime) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace nyro::tray
