// The play card when the PC asks for its PIN, the share card's line when a link fails, and the
// keyboard focus that stays on its control while rows come and go above it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame_support.h"
#include "ui/native/nav.h"

namespace nyro::ui::native {
namespace {

using PlayCard = testing::FrameTest;
using ShareCard = testing::FrameTest;

const DrawnText* drawn(const App& app, const std::string& text) {
  for (const DrawnText& d : app.drawn)
    if (d.text == text) return &d;
  return nullptr;
}


TEST_F(PlayCard, PinBoxAndStartButtonWhileThePcAsksForItsPin) {
  struct Case {
    const char* fixture;
    const char* error_key;
  };
  for (const Case c : {Case{"need_pin", "eNeedPin"}, Case{"wrong_pin", "eWrongPin"}}) {
    for (const auto& [lang, w, h] : kLangSizes) {
      const std::string where = std::string(c.fixture) + " " + lang + " " + std::to_string(w);
      auto app = fixture_app(fixture_state(c.fixture, lang));
      Surface s(render(*app, w, h, 1));
      EXPECT_TRUE(app->missing_keys.empty()) << where;
      const std::optional<R> frame = hit_of(*app, Act::focus_field(Field::PlayPin));
      const std::optional<R> start = hit_of(*app, Act::of(ActKind::PlayPin));
      const std::optional<R> join = hit_of(*app, Act::of(ActKind::Join));
      ASSERT_TRUE(frame && start && join) << where;
      // The explanation names the button, which is drawn whole, beside or under its box.
      const DrawnText* why = drawn(*app, app->t(c.error_key));
      ASSERT_NE(why, nullptr) << where;
      EXPECT_LT(why->rect.y, frame->y) << where;
      const DrawnText* label = drawn(*app, app->t("startPlay"));
      ASSERT_NE(label, nullptr) << where;
      EXPECT_FALSE(label->cut) << where;
      EXPECT_FALSE(overlap(*frame, *start)) << where;
      EXPECT_GT(frame->y, join->y + join->h) << where;
      EXPECT_GE(frame->w, 110) << where;
      // The box sits inside its frame, in the play card's column (mirrored in Arabic).
      const R& box = app->placement[static_cast<std::size_t>(Field::PlayPin)];
      EXPECT_GE(box.x, frame->x) << where;
      EXPECT_LE(box.x + box.w, frame->x + frame->w) << where;
      EXPECT_NEAR(box.x + box.w / 2, join->x + join->w / 2, w / 3) << where;
      if (frame->y == start->y) {  // on one row: the box first in the reading direction
        EXPECT_EQ(std::string(lang) == "ar", frame->x > start->x) << where;
      }
    }
  }
  // Without the PC's question there is no PIN box, whatever the error.
  for (const char* fixture : {"idle", "found", "waiting"}) {
    auto app = fixture_app(fixture_state(fixture));
    Surface s(render(*app, 1320, 860, 1));
    EXPECT_FALSE(hit_of(*app, Act::of(ActKind::PlayPin))) << fixture;
    EXPECT_FALSE(hit_of(*app, Act::focus_field(Field::PlayPin))) << fixture;
  }
}

TEST_F(ShareCard, AFailedLinkSaysWhyUnderItsButtonUntilTheNextTry) {
  struct Case {
    const char* link_state;
    const char* en;  // the line in English; empty: none
    const char* ar_tail;  // after the Arabic lead-in
  };
  const Case cases[] = {
      {"error:the relay server did not accept the room",
       "Could not open the link: the relay server did not accept the room",
       "the relay server did not accept the room"},
      {"error:cloudflared not installed",
       "Could not open the link: cloudflared is not installed. Install it with: apt install "
       "cloudflared",
       nullptr},
      {"error:cannot reach the link at relay.example",
       "Could not open the link: Could not reach the link. Your friend may have stopped it or lost "
       "internet.",
       nullptr},
      {"error:", "Could not open the link:", nullptr},
      {"starting", "", nullptr},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    for (const char* lang : {"en", "ar"}) {
      Json state = fixture_state("idle", lang);
      state["host"]["link_state"] = c.link_state;
      auto app = fixture_app(state);
      Surface s(render(*app, 960, 640, 1));
      const std::string lead = app->t("linkFailed");
      const DrawnText* line = nullptr;
      for (const DrawnText& d : app->drawn)
        if (d.text.starts_with(lead)) line = &d;
      if (std::string(c.en).empty()) {
        EXPECT_EQ(line, nullptr) << c.link_state << " " << lang;
        continue;
      }
      ASSERT_NE(line, nullptr) << c.link_state << " " << lang;
      if (std::string(lang) == "en") {
        EXPECT_EQ(line->text, c.en);
      } else if (c.ar_tail != nullptr) {
        EXPECT_EQ(line->text, lead + " " + c.ar_tail);
      }
      // Under the button, and above the players line that follows.
      const std::optional<R> make = hit_of(*app, Act::of(ActKind::LinkMake));
      ASSERT_TRUE(make);
      EXPECT_GE(line->rect.y, make->y + make->h) << c.link_state << " " << lang;
      const DrawnText* players = drawn(*app, app->t("players") + "  0/4");
      ASSERT_NE(players, nullptr);
      EXPECT_GE(players->rect.y, line->rect.y + line->rect.h) << c.link_state << " " << lang;
    }
  }
}

// A row that appears above the focused button (a join request, a notice) leaves the ring on
// the same button, and the pad's A then acts on it; a control that goes away takes the focus
// with it. (A test of the plain Focus suite, which nav_test.cpp shares: the helpers by their
// full names.)
TEST(Focus, StaysOnItsControlWhenRowsComeAndGoAbove) {
  for (const char* lang : {"en", "ar"}) {
    Json state = testing::fixture_state("hosting", lang);
    state["installed"] = true;
    state["host"]["requests"] = Json::array();
    auto app = testing::fixture_app(state);
    { testing::Surface s(render(*app, 1320, 860, 1)); }
    const Act target = Act::of(ActKind::Sharing);
    for (std::size_t i = 0; i < app->hits.size(); ++i)
      if (app->hits[i].act == target) app->focus = i;
    ASSERT_TRUE(app->focus);
    app->keyboard = true;
    const R before = app->hits[*app->focus].r;

    // A join request row pushes everything down and adds two buttons before the card's.
    app->last_json["host"]["requests"] =
        parse(R"([{"name":"Khalid","token":"201","net":false}])");
    { testing::Surface s(render(*app, 1320, 860, 1)); }
    ASSERT_TRUE(app->focus) << lang;
    EXPECT_EQ(app->hits[*app->focus].act, target) << lang;
    EXPECT_GT(app->hits[*app->focus].r.y, before.y) << lang;
    // The ring was drawn on it in that frame too, and A carries it out.
    PadTiming timing;
    const auto now = std::chrono::steady_clock::now();
    pad_poll(*app, timing, PadReading{}, true, now);
    const PadOutcome a = pad_poll(*app, timing, PadReading{PAD_A, 0, 0}, true, now);
    ASSERT_TRUE(a.act) << lang;
    EXPECT_EQ(*a.act, target) << lang;

    // Focus on the request's "accept"; the request goes: the focus goes with it.
    for (std::size_t i = 0; i < app->hits.size(); ++i)
      if (app->hits[i].act == Act::guest("201", "accept")) app->focus = i;
    app->last_json["host"]["requests"] = Json::array();
    { testing::Surface s(render(*app, 1320, 860, 1)); }
    EXPECT_FALSE(app->focus) << lang;
    const PadOutcome none = pad_poll(*app, timing, PadReading{}, true, now);
    EXPECT_FALSE(pad_poll(*app, timing, PadReading{PAD_A, 0, 0}, true, now).act) << lang;
    EXPECT_FALSE(none.act);
  }
}

}  // namespace
}  // namespace nyro::ui::native
