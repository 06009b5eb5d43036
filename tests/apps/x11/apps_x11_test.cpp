/*
 * Runs the window functions against a live X server, using helper windows from the program at
 * PAINT_WINDOW. It checks what list shows and drops, client areas, program names, matching by
 * program, and minimising and bringing back. The server reports changes later than the requests
 * that cause them, so each test polls with eventually before it asserts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/app_window.h"
#include "support/paint_window.h"

namespace nyro::apps {
namespace {

using test::eventually;
using test::PaintWindow;

// The program name list and exe_of are expected to report for each helper window.
const std::string kExe = "nyro_paint_window";

// Scans the full list for one id, so a window that was filtered out gives nothing.
std::optional<AppWindow> listed(std::int64_t window_id) {
  for (const auto& w : list()) {
    if (w.window_id == window_id) return w;
  }
  return std::nullopt;
}

TEST(AppsOnX11, ListsShownWindowsWithTitleProgramAndSize) {
  PaintWindow big(PAINT_WINDOW, "Big window", 420, 300);
  PaintWindow narrow(PAINT_WINDOW, "Narrow", 199, 400);
  PaintWindow smallest(PAINT_WINDOW, "Smallest", 200, 150);
  PaintWindow blank(PAINT_WINDOW, "   ", 400, 400);
  PaintWindow ours(PAINT_WINDOW, "NYRO", 400, 400);
  for (auto* w : {&big, &narrow, &smallest, &blank, &ours}) ASSERT_NE(w->window(), 0);

  // Waits until the smallest window that still passes is listed before the others are checked.
  ASSERT_TRUE(eventually([&] { return listed(smallest.window()).has_value(); }));
  auto b = listed(big.window());
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (AppWindow{big.window(), "Big window", kExe, 420, 300, false}));
  EXPECT_FALSE(listed(narrow.window()));
  EXPECT_FALSE(listed(blank.window()));
  EXPECT_FALSE(listed(ours.window()));
  EXPECT_EQ(describe(big.window()), b);
  EXPECT_FALSE(describe(0));

  // Front to back: the window shown last is on top.
  auto all = list();
  auto pos = [&](std::int64_t id) {
    return std::find_if(all.begin(), all.end(), [&](auto& w) { return w.window_id == id; });
  };
  // Iterators earlier in the list are nearer the front, and smallest was shown after big.
  EXPECT_LT(pos(smallest.window()), pos(big.window()));
}

TEST(AppsOnX11, ClientRectangleAndProgram) {
  PaintWindow w(PAINT_WINDOW, "Rect", 320, 240);
  ASSERT_NE(w.window(), 0);
  ASSERT_TRUE(eventually([&] { return client_rect(w.window()).has_value(); }));
  auto r = *client_rect(w.window());
  EXPECT_EQ(r.width(), 320);
  EXPECT_EQ(r.height(), 240);
  EXPECT_GE(r.left, 0);
  EXPECT_GE(r.top, 0);
  EXPECT_EQ(exe_of(w.window()), kExe);
  EXPECT_TRUE(is_window(w.window()));

  // The id is kept because quit closes the window, and the later checks ask about a window that is
  // gone.
  const auto gone = w.window();
  w.quit();
  EXPECT_TRUE(eventually([&] { return !is_window(gone); }));
  EXPECT_EQ(exe_of(gone), "");
  EXPECT_FALSE(client_rect(gone));
  EXPECT_FALSE(describe(gone));
}

TEST(AppsOnX11, FindByExeMinimiseAndBringBack) {
  PaintWindow small(PAINT_WINDOW, "Small", 300, 200);
  PaintWindow large(PAINT_WINDOW, "Large", 500, 400);
  ASSERT_NE(small.window(), 0);
  ASSERT_NE(large.window(), 0);
  ASSERT_TRUE(eventually([&] { return listed(large.window()) && listed(small.window()); }));

  // The name matches with ASCII case ignored, and the larger area wins: 500 x 400 over 300 x 200.
  auto found = find_by_exe("NYRO_Paint_Window");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->window_id, large.window());
  // A prefix of the program name is not a match.
  EXPECT_FALSE(find_by_exe("nyro_paint"));

  // A minimised window is still listed, without a size, and loses to any shown one.
  ASSERT_TRUE(test::minimise(large.window()));
  auto hidden = listed(large.window());
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->minimised);
  EXPECT_EQ(hidden->w, 0);
  EXPECT_EQ(hidden->h, 0);
  EXPECT_FALSE(client_rect(large.window()));
  // With large minimised, the shown small window wins despite its smaller area.
  EXPECT_EQ(find_by_exe(kExe)->window_id, small.window());

  bring_to_front(large.window());
  ASSERT_TRUE(eventually([&] { return client_rect(large.window()).has_value(); }));
  EXPECT_FALSE(is_minimised(large.window()));
  // After bring_to_front, large is both first in the list and the match again.
  EXPECT_EQ(list().front().window_id, large.window());
  EXPECT_EQ(find_by_exe(kExe)->window_id, large.window());
}

}  // namespace
}  // namespace nyro::apps
