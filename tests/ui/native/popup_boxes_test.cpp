// Popups drawn over the settings rows and the share card: the edit boxes (widgets above the
// drawing) that would cover an entry are not shown while the popup is open, and a click on any
// entry picks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame_support.h"
#include "ui/native/popup.h"
#include "ui/native/rows.h"

namespace nyro::ui::native {
namespace {

using PopupBoxes = testing::FrameTest;

TEST_F(PopupBoxes, NoShownBoxCoversAnEntryAndEveryEntryTakesItsClick) {
  struct Case {
    const char* name;
    std::uint8_t view;
    unsigned tab;
    Act opener;
    std::vector<std::string> labels;
    std::optional<Field> beneath;  // a box that lies under the popup at some size
  };
  const std::vector<Case> cases = {
      {"language", 2, 0, Act::choose("lang"), {"العربية", "English"}, Field::DeviceName},
      {"hold time", 2, 1, Act::choose("quit_hold"), {"0.5s", "1s", "2s", "3s"}, Field::KeyQuit},
      // The window picker with long titles, wider than its card.
      {"shared window", 0, 0, Act::of(ActKind::ShareWindow),
       {"Whole screen", std::string(50, 'W') + "   \u00b7   game.x86_64",
        std::string(50, 'T') + "   \u00b7   xterm"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    bool hidden_somewhere = false;
    for (const auto& [lang, w, h] : kLangSizes) {
      const std::string where = std::string(c.name) + " " + lang + " " + std::to_string(w);
      auto app = fixture_app(fixture_state("idle", lang));
      app->view = c.view;
      app->tab = c.tab;
      { Surface first(render(*app, w, h, 1)); }
      const std::optional<R> anchor = hit_of(*app, c.opener);
      ASSERT_TRUE(anchor) << where;
      std::optional<std::size_t> picked;
      open_popup(*app, c.labels, 0, *anchor, [&](std::size_t i) { picked = i; });
      { Surface second(render(*app, w, h, 1)); }
      ASSERT_EQ(app->popup->items.size(), c.labels.size()) << where;

      const std::vector<Field> shown = shown_fields(*app);
      for (const Field f : app->placed) {
        const R& box = app->placement[static_cast<std::size_t>(f)];
        // A box's widget may be a few units taller than asked (tall script lines).
        const R grown{box.x, box.y - 6, box.w, box.h + 12};
        const bool is_shown = std::find(shown.begin(), shown.end(), f) != shown.end();
        for (const R& item : app->popup->items)
          EXPECT_FALSE(is_shown && overlap(grown, item)) << where << " box " << int(f);
        if (f == c.beneath && !is_shown) hidden_somewhere = true;
      }
      // Each entry's middle picks that entry.
      for (std::size_t i = 0; i < c.labels.size(); ++i) {
        if (app->popup == nullptr) {
          open_popup(*app, c.labels, 0, *anchor, [&](std::size_t k) { picked = k; });
          Surface again(render(*app, w, h, 1));
        }
        const R item = app->popup->items[i];
        picked.reset();
        EXPECT_TRUE(popup_click(*app, item.x + item.w / 2, item.y + item.h / 2)) << where;
        EXPECT_EQ(picked, i) << where;
      }
      // Closed, every placed box shows again.
      EXPECT_EQ(shown_fields(*app), app->placed) << where;
    }
    // The case is one where a box does lie beneath the popup.
    EXPECT_EQ(hidden_somewhere, c.beneath.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace nyro::ui::native
