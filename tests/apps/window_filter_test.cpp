/*
 * Tests accept and best_match. Each listing case starts from a window that passes, changes one
 * fact, and expects it to be listed or dropped. The best-match cases pick windows from a fixed
 * table by id and check which one wins for a program name, or that none does.
 */
#include "apps/window_filter.h"

#include <gtest/gtest.h>

namespace nyro::apps {
namespace {

// Passed to accept as the caller's own process id, so a window with this pid counts as our own.
constexpr std::int64_t kOwnPid = 4242;

WindowFacts plain_window() {
  WindowFacts f;
  f.window_id = 0x400001;
  f.visible = true;
  f.title = "Game";
  f.pid = 100;
  f.exe = "game";
  // Rect is left, top, right, bottom, so this client area is 800 x 600.
  f.client = Rect{10, 20, 810, 620};
  return f;
}

TEST(WindowFilter, ListingRules) {
  struct Case {
    const char* what;
    void (*change)(WindowFacts&);
    bool listed;
  };
  const Case cases[] = {
      {"plain window", [](WindowFacts&) {}, true},
      {"hidden", [](WindowFacts& f) { f.visible = false; }, false},
      {"owned by another window", [](WindowFacts& f) { f.owned = true; }, false},
      {"tool window", [](WindowFacts& f) { f.tool = true; }, false},
      {"empty title", [](WindowFacts& f) { f.title = ""; }, false},
      {"title of blanks", [](WindowFacts& f) { f.title = " \t "; }, false},
      {"title of wide and no-break spaces", [](WindowFacts& f) { f.title = "\u3000\u00a0\u2003"; },
       false},
      {"one letter among blanks", [](WindowFacts& f) { f.title = "\u3000x\u00a0"; }, true},
      {"our own window title", [](WindowFacts& f) { f.title = "NYRO"; }, false},
      {"our title with a blank", [](WindowFacts& f) { f.title = "NYRO "; }, true},
      {"title in other case", [](WindowFacts& f) { f.title = "nyro"; }, true},
      {"desktop or dock window", [](WindowFacts& f) { f.desktop = true; }, false},
      {"a title another system's desktop uses",
       [](WindowFacts& f) { f.title = "Program Manager"; }, true},
      {"this process", [](WindowFacts& f) { f.pid = kOwnPid; }, false},
      {"unknown process", [](WindowFacts& f) { f.pid = 0; }, true},
      {"our program", [](WindowFacts& f) { f.exe = "NYRO"; }, false},
      {"our program in other case", [](WindowFacts& f) { f.exe = "Nyro"; }, false},
      {"a program named like another system's", [](WindowFacts& f) { f.exe = "nyro.exe"; }, true},
      {"unreadable program", [](WindowFacts& f) { f.exe = ""; }, true},
      {"199 wide",
       [](WindowFacts& f) {
         // One pixel below the smallest width that passes.
         f.client = Rect{0, 0, 199, 400};
       },
       false},
      {"149 high",
       [](WindowFacts& f) {
         f.client = Rect{0, 0, 400, 149};
       },
       false},
      {"200 x 150",
       [](WindowFacts& f) {
         // 205 - 5 = 200 wide and 155 - 5 = 150 high, the smallest size that is still listed.
         f.client = Rect{5, 5, 205, 155};
       },
       true},
      {"no client area", [](WindowFacts& f) { f.client.reset(); }, false},
      {"minimised, any size",
       [](WindowFacts& f) {
         // A minimised window passes even with no client area.
         f.minimised = true;
         f.client.reset();
       },
       true},
  };
  for (const auto& c : cases) {
    WindowFacts f = plain_window();
    c.change(f);
    // The case's text goes with a failure so the failing row can be told apart.
    EXPECT_EQ(accept(f, kOwnPid).has_value(), c.listed) << c.what;
  }
}

TEST(WindowFilter, DescribesSizeAndMinimisedState) {
  auto shown = accept(plain_window(), kOwnPid);
  ASSERT_TRUE(shown);
  // Width and height are right - left and bottom - top: 810 - 10 = 800 and 620 - 20 = 600.
  EXPECT_EQ(*shown, (AppWindow{0x400001, "Game", "game", 800, 600, false}));

  WindowFacts f = plain_window();
  f.minimised = true;  // a minimised window keeps no size, whatever the rectangle said
  auto hidden = accept(f, kOwnPid);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->w, 0);
  EXPECT_EQ(hidden->h, 0);
  EXPECT_TRUE(hidden->minimised);
}

TEST(WindowFilter, BestMatchOfAProgram) {
  // Ids run 1 to 7 in table order, and the loop below indexes the table with id - 1.
  const std::vector<AppWindow> windows = {
      {1, "a", "game.exe", 1280, 720, false},  {2, "b", "other", 3000, 3000, false},
      {3, "c", "GAME.EXE", 1920, 1080, false}, {4, "d", "game.exe", 0, 0, true},
      {5, "e", "game.exe", 1920, 1080, false}, {6, "f", "", 800, 600, false},
      {7, "g", "gäme.exe", 4000, 4000, false},
  };
  struct Case {
    std::vector<std::int64_t> present;
    std::string name;
    std::int64_t chosen;  // 0 = none
  };
  // Ties on area go to the window later in `present`. A shown window wins over a minimised one,
  // and an empty program never matches.
  const Case cases[] = {
      {{1, 3}, "Game.exe", 3},  // the larger client area
      {{3, 1}, "game.exe", 3},  // whatever the order
      {{3, 5}, "game.exe", 5},  // equal: the one further back
      {{5, 3}, "game.exe", 3},  //
      {{4, 1}, "game.exe", 1},  // a shown window beats a minimised one
      {{4}, "game.exe", 4},     // a minimised one is still found
      {{6}, "", 0},             // an unreadable program never matches
      {{7}, "GÄME.EXE", 0},     // only ASCII letters ignore case
      {{7}, "gäme.EXE", 7},     //
      {{2}, "game.exe", 0},
  };
  for (const auto& c : cases) {
    std::vector<AppWindow> present;
    for (auto id : c.present) present.push_back(windows[static_cast<std::size_t>(id - 1)]);
    auto best = best_match(present, c.name);
    // 0 stands for no match, since best_match gives nothing then.
    EXPECT_EQ(best ? best->window_id : 0, c.chosen) << c.name << " among " << c.present.size();
  }
}

}  // namespace
}  // namespace nyro::apps
