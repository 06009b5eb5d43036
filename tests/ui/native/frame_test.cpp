// Whole frames painted offscreen from fixture states: what is clickable, what is drawn, and
// how the Arabic frame mirrors the English one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "frame_support.h"
#include "ui/page.h"

namespace nyro::ui::native {
namespace {

using testing::english_both_ways;
using testing::fixture_app;
using testing::fixture_state;
using testing::Surface;

struct Frame {
  std::unique_ptr<App> app;
  std::unique_ptr<Surface> surface;

  std::vector<std::string> acts() const {
    std::vector<std::string> out;
    for (const Hit& h : app->hits) out.push_back(describe(h.act));
    return out;
  }
  bool has_act(const std::string& act) const {
    const auto all = acts();
    return std::find(all.begin(), all.end(), act) != all.end();
  }
  bool drew(const std::string& text) const {
    return std::any_of(app->drawn.begin(), app->drawn.end(),
                       [&](const DrawnText& d) { return d.text.find(text) != std::string::npos; });
  }
  std::string all_text() const {
    std::string out;
    for (const DrawnText& d : app->drawn) out += d.text + "\n";
    return out;
  }
};

Frame frame(const Json& state, std::uint8_t view = 0, unsigned tab = 0, float w = 1320,
            float h = 860, const Texts* texts = nullptr) {
  Frame f;
  f.app = fixture_app(state);
  if (texts) f.app->texts = texts;
  f.app->view = view;
  f.app->tab = tab;
  f.surface = std::make_unique<Surface>(render(*f.app, w, h, 1));
  return f;
}

struct Scene {
  const char* name;
  const char* fixture;
  std::uint8_t view;
  unsigned tab;
  float height;
  std::vector<std::string> present, absent;  // acts
  std::vector<std::string> texts, hidden;    // drawn (as parts of texts) and never drawn
};

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      {"idle",
       "idle",
       0,
       0,
       860,
       {"View(2)", "View(1)", "Sharing", "ShareWindow", "LinkMake", "Join", "FocusField(0)",
        "Scan"},
       {"StopPlay", "Update", "Install", "CopyCode", "LinkStop", "Offer(1)", "Guest(201,accept)"},
       {"Sharing is off", "Whole screen", "Players  0/4", "Nobody is connected", "No PC found yet",
        "00:00:00", "GAMING-PC"},
       {"PIN"}},
      {"hosting with three guests and a link",
       "hosting",
       0,
       0,
       860,
       {"Sharing", "CopyCode", "LinkNew", "LinkStop", "Guest(101,kick)", "Guest(102,kick)",
        "Guest(103,kick)", "GuestKeyboard(101,0)", "GuestKeyboard(102,1)", "GuestKeyboard(103,1)"},
       {"LinkMake"},
       {"Sharing is on · 3 playing now", "Stop sharing", "123 456", "Players  3/4",
        "quiet-river-42.trycloudflare.com/", "▾  A Very Long Game Window Title That Goes", "🌐 Omar",
        "Owner", "01:02:05", "24.5", "1920x1080"},
       {"SECRETKEYPART", "#", "https://", "That Goes On"}},
      {"playing, connected",
       "playing",
       0,
       0,
       860,
       {"StopPlay", "Scan"},
       {"Join", "FocusField(0)"},
       {"Connected · 1920x1080 · 60 fps", "Disconnect", "12.3", "24.5", "01:02:05"},
       {}},
      {"playing, waiting",
       "waiting",
       0,
       0,
       860,
       {"StopPlay"},
       {"Join"},
       {"Waiting for the PC owner to accept…", "—", "00:00:00"},
       {"Connected"}},
      {"seven found PCs",
       "found",
       0,
       0,
       860,
       {"PlayFound(192.168.1.30:47810)", "PlayFound(192.168.1.34:47810)"},
       {"PlayFound(192.168.1.35:47810)", "PlayFound(192.168.1.36:47810)"},
       {"PC-5", "192.168.1.34", "Lost connection to the PC."},
       {"PC-6", "192.168.1.30:"}},
      {"update downloading",
       "update_downloading",
       0,
       0,
       860,
       {},
       {"Update", "Install"},
       {"Updating… 42%"},
       {}},
      {"update in error",
       "update_error",
       0,
       0,
       860,
       {"Update"},
       {"Install"},
       {"Update failed: signature does not match", "Update now"},
       {}},
      {"install banner",
       "install",
       0,
       0,
       860,
       {"Install", "InstallLater"},
       {"Update"},
       {"NYRO is running from a loose file."},
       {}},
      {"join requests",
       "request",
       0,
       0,
       860,
       {"Guest(201,accept)", "Guest(201,deny)"},
       {"Guest(202,accept)", "Guest(202,deny)"},
       {"🌐 Khalid wants to join and play", "654 321"},
       {"Noor"}},
      {"invite offer",
       "offer",
       0,
       0,
       860,
       {"Offer(1)", "Offer(0)"},
       {"Sharing", "Join", "View(2)"},
       {"NYRO invite", "nyro://join"},
       {"OFFERSECRET", "#"}},
      {"recovery code",
       "recovery",
       0,
       0,
       860,
       {"CopyCode", "RecoverySeen"},
       {"Sharing", "View(1)"},
       {"ABCD-EFGH-IJKL-MNOP", "Your recovery code"},
       {}},
      {"device approval",
       "approval",
       0,
       0,
       860,
       {"Approve(ap-77,always)", "Approve(ap-77,once)", "Approve(ap-77,deny)"},
       {"Sharing"},
       {"Nora's laptop", "A new device wants to sign in"},
       {}},
      {"settings, look",
       "idle",
       2,
       0,
       1400,
       {"View(0)", "Tab(0)", "Tab(3)", "SetValue(c9f02e,accent)", "SetValue(3cf29a,accent)",
        "Choose(theme)", "Choose(lang)", "FocusField(5)"},
       {"Sharing", "Toggle(gamepad)"},
       {"Back", "Appearance", "▾  Dark", "▾  English", "Device name"},
       {}},
      {"settings, pad",
       "idle",
       2,
       1,
       1400,
       {"Toggle(gamepad)", "Toggle(capture_keys)", "Choose(quit_combo)", "Choose(quit_hold)",
        "FocusField(9)", "FocusField(10)", "FocusField(11)"},
       {"Choose(theme)"},
       {"▾  Start + Back + LB + RB", "▾  1s", "Quit shortcut"},
       {}},
      {"settings, stream",
       "idle",
       2,
       2,
       1400,
       {"Choose(res)", "Choose(fps)", "Choose(bitrate)", "Choose(codec)", "Toggle(adaptive)",
        "Toggle(overlay)"},
       {},
       {"▾  Auto", "Full colour 4:4:4"},
       {}},
      {"settings, devices",
       "idle",
       2,
       3,
       1400,
       {"Toggle(autostart_host)", "Toggle(match_res)", "FocusField(8)", "FocusField(6)",
        "FocusField(7)", "NewPin", "Unpair(1234567890123)"},
       {},
       {"Devices paired with this PC", "192.168.1.31", "NYRO 0.7.0"},
       {}},
  };
  return all;
}

TEST(Frame, EachStateDrawsItsActionsAndTexts) {
  for (const Scene& sc : scenes()) {
    const Frame f = frame(fixture_state(sc.fixture), sc.view, sc.tab, 1320, sc.height);
    for (const auto& act : sc.present) EXPECT_TRUE(f.has_act(act)) << sc.name << ": " << act;
    for (const auto& act : sc.absent) EXPECT_FALSE(f.has_act(act)) << sc.name << ": " << act;
    for (const auto& text : sc.texts)
      EXPECT_TRUE(f.drew(text)) << sc.name << ": " << text << "\n" << f.all_text();
    for (const auto& text : sc.hidden) EXPECT_FALSE(f.drew(text)) << sc.name << ": " << text;
  }
}

TEST(Frame, FoundPcsShowAtMostFiveRows) {
  const Frame f = frame(fixture_state("found"));
  const auto acts = f.acts();
  EXPECT_EQ(std::count_if(acts.begin(), acts.end(),
                          [](const std::string& a) { return a.starts_with("PlayFound"); }),
            5);
  // A short window shows fewer.
  const Frame short_frame = frame(fixture_state("found"), 0, 0, 1320, 560);
  const auto few = short_frame.acts();
  const auto rows = std::count_if(few.begin(), few.end(),
                                  [](const std::string& a) { return a.starts_with("PlayFound"); });
  EXPECT_LT(rows, 5);
  EXPECT_GT(rows, 0);
}

TEST(Frame, DialogIsModal) {
  // An offer over a full main screen: only the dialog's buttons take clicks, no edit box is
  // placed under it, and a focus left on a hit behind it is not drawn.
  Json state = fixture_state("hosting");
  state["offer"] = "NYRO-ABCD-EFGH";
  const Frame f = frame(state);
  ASSERT_EQ(f.app->hits.size(), 2u);
  for (const Hit& h : f.app->hits) EXPECT_EQ(h.act.kind, ActKind::Offer);
  EXPECT_TRUE(f.app->placed.empty());
  EXPECT_TRUE(f.app->modal);
  // Without the offer the join box is placed again.
  const Frame plain = frame(fixture_state("idle"));
  EXPECT_EQ(plain.app->placed, std::vector<Field>{Field::JoinCode});
  EXPECT_FALSE(plain.app->modal);
}

TEST(Frame, SettingsScrollSoNothingClickableIsOffScreen) {
  // The Devices tab at the smallest window: the unpair button lies below the bottom at first.
  auto app = fixture_app(fixture_state("idle"));
  app->view = 2;
  app->tab = 3;
  Surface first(render(*app, 960, 640, 1));
  auto has_unpair = [&] {
    return std::any_of(app->hits.begin(), app->hits.end(),
                       [](const Hit& h) { return h.act.kind == ActKind::Unpair; });
  };
  auto all_visible = [&] {
    for (const Hit& h : app->hits)
      if (h.r.y < 0 || h.r.y + h.r.h > 640) return false;
    for (const Field fd : app->placed) {
      const R& p = app->placement[static_cast<std::size_t>(fd)];
      if (p.y < 176 || p.y + p.h > 640) return false;
    }
    return true;
  };
  EXPECT_FALSE(has_unpair());
  EXPECT_TRUE(all_visible());
  ASSERT_GT(app->settings_scroll_max, 0);
  // Scrolled to the end: the unpair button can be clicked, and still nothing lies outside.
  app->settings_scroll = 1e6f;
  Surface second(render(*app, 960, 640, 1));
  EXPECT_EQ(app->settings_scroll, app->settings_scroll_max);
  EXPECT_TRUE(has_unpair());
  EXPECT_TRUE(all_visible());
  // A tall window needs no scrolling.
  app->settings_scroll = 0;
  Surface tall(render(*app, 960, 1600, 1));
  EXPECT_EQ(app->settings_scroll_max, 0);
}

TEST(Frame, ArabicFrameMirrorsEveryHit) {
  for (const Scene& sc : scenes()) {
    const Frame en = frame(fixture_state(sc.fixture, "en"), sc.view, sc.tab, 1320, sc.height,
                           &english_both_ways());
    const Frame ar = frame(fixture_state(sc.fixture, "ar"), sc.view, sc.tab, 1320, sc.height,
                           &english_both_ways());
    ASSERT_EQ(en.app->hits.size(), ar.app->hits.size()) << sc.name;
    for (std::size_t i = 0; i < en.app->hits.size(); ++i) {
      const Hit& e = en.app->hits[i];
      const Hit& a = ar.app->hits[i];
      EXPECT_EQ(describe(e.act), describe(a.act)) << sc.name;
      // A symbol's fallback font may take the blank after it into its run in a right-to-left
      // line, which changes a label's width by a pixel or two.
      const float slack = describe(e.act).starts_with("GuestKeyboard") ? 2.5f : 0.01f;
      EXPECT_NEAR(a.r.x, 1320 - e.r.x - e.r.w, slack) << sc.name << " " << describe(e.act);
      EXPECT_NEAR(a.r.w, e.r.w, slack) << sc.name << " " << describe(e.act);
    }
  }
}

TEST(Frame, EveryTextHasItsGlyphsAndArabicRunsRightToLeft) {
  static const std::regex arabic_letter("[\xD8-\xDB][\x80-\xBF]");
  for (const char* lang : {"en", "ar"}) {
    for (const Scene& sc : scenes()) {
      const Frame f = frame(fixture_state(sc.fixture, lang), sc.view, sc.tab, 1320, sc.height);
      EXPECT_TRUE(f.app->missing_keys.empty())
          << sc.name << " " << lang << ": " << f.app->missing_keys.front();
      for (const DrawnText& d : f.app->drawn) {
        EXPECT_EQ(d.unknown_glyphs, 0) << sc.name << " " << lang << ": " << d.text;
        if (std::regex_search(d.text, arabic_letter)) {
          EXPECT_TRUE(d.rtl_run) << sc.name << " " << lang << ": " << d.text;
        }
      }
    }
  }
}

TEST(Frame, PixelProbes) {
  struct Case {
    const char* lang;
    const char* theme;
    const char* accent;
    std::uint32_t background, logo;
  };
  const Case cases[] = {
      {"en", "dark", "c9f02e", 0x0a0a0a, 0xc9f02e},
      {"ar", "dark", "c9f02e", 0x0a0a0a, 0xc9f02e},
      {"en", "light", "4f8cff", 0xeceee3, 0x4f8cff},
      {"ar", "light", "not a colour", 0xeceee3, 0xc9f02e},
  };
  for (const Case& c : cases) {
    Json state = fixture_state("idle", c.lang, c.theme);
    state["settings"]["accent"] = c.accent;
    const Frame f = frame(state);
    const bool rtl = std::string(c.lang) == "ar";
    // The logo's top corner (the fixture's mark is a full square with a hole in its middle).
    const float lx = rtl ? 1320 - 26 : 26;
    EXPECT_EQ(f.surface->at(lx, 20), c.logo) << c.lang << c.theme;
    EXPECT_EQ(f.surface->at(rtl ? 26 : 1320 - 26, 20), c.background) << c.lang << c.theme;
    // Between the cards and under the strip: the window's background.
    EXPECT_EQ(f.surface->at(660, 855), c.background) << c.lang << c.theme;
  }
}

TEST(Frame, FontsThatCannotBeMadeDoNotStopTheFrame) {
  // A family that does not exist: the default font draws every text.
  {
    auto app = fixture_app(fixture_state("hosting", "ar"));
    app->font_family = "No Such Font Family";
    Surface s(render(*app, 1320, 860, 1));
    ASSERT_FALSE(app->drawn.empty());
    for (const DrawnText& d : app->drawn) EXPECT_EQ(d.unknown_glyphs, 0) << d.text;
  }
  // No font at all: nothing is lettered, but the frame is painted and every hit is there.
  auto normal = fixture_app(fixture_state("hosting"));
  Surface a(render(*normal, 1320, 860, 1));
  auto broken = fixture_app(fixture_state("hosting"));
  broken->break_fonts_for_test();
  Surface b(render(*broken, 1320, 860, 1));
  ASSERT_EQ(normal->hits.size(), broken->hits.size());
  for (std::size_t i = 0; i < normal->hits.size(); ++i)
    EXPECT_EQ(normal->hits[i].act, broken->hits[i].act);
  EXPECT_EQ(b.at(660, 855), 0x0a0a0au);
}

// The cards are max(H - y - 172, 320) high under whatever notices stand above them, and the
// page does not scroll: a short window leaves the strip below its bottom. Guest rows come 46
// apart while a row's bottom stays 12 or more above the card's bottom edge; the guests after
// that are not drawn at all.
TEST(Frame, CardsKeepTheirHeightAndGuestsThatDoNotFitAreNotDrawn) {
  enum class Shown { All, Some, None };
  struct Case {
    const char* name;
    float w, h;
    bool install, request;  // the notice rows above the cards
    int guests;             // the fixture's three, or a fourth added
    Shown shown;
  };
  const Case cases[] = {
      {"tall window, no notice", 1320, 1000, false, false, 4, Shown::All},
      {"live window, install notice", 1177, 648, true, false, 3, Shown::None},
      {"tall window, two notices", 1320, 860, true, true, 4, Shown::Some},
      {"smallest window, two notices", 960, 640, true, true, 3, Shown::None},
  };
  for (const Case& c : cases) {
    for (const char* lang : {"en", "ar"}) {
      const std::string where = std::string(c.name) + " " + lang;
      Json state = fixture_state("hosting", lang);
      state["installed"] = !c.install;
      if (c.guests == 4)
        state["host"]["guests"].push_back(
            {{"token", "104"}, {"name", "Huda"}, {"kbm", true}, {"owner", false}});
      if (c.request)
        state["host"]["requests"] = parse(R"([{"name":"Khalid","token":"201","net":true}])");
      auto app = fixture_app(state);
      Surface surface(render(*app, c.w, c.h, 1));

      // The cards' top and bottom as laid out, and the strip 16 below them (its first label 16
      // lower), drawn even where it runs past the window's bottom.
      const float top = 68 + 56 * static_cast<float>(c.install + c.request);
      const float bottom = top + std::max(c.h - top - 172, 320.0f);
      const std::string strip_label = app->t("frames");
      const auto strip = std::find_if(app->drawn.begin(), app->drawn.end(),
                                      [&](const DrawnText& d) { return d.text == strip_label; });
      ASSERT_NE(strip, app->drawn.end()) << where;
      EXPECT_NEAR(strip->rect.y, bottom + 32, 0.01f) << where;

      // The first guest row starts 22 below the players line.
      const std::string players = app->t("players") + "  " + std::to_string(c.guests) + "/4";
      const auto line = std::find_if(app->drawn.begin(), app->drawn.end(),
                                     [&](const DrawnText& d) { return d.text == players; });
      ASSERT_NE(line, app->drawn.end()) << where;
      const float first_row = line->rect.y + 22;
      const float cw3 = (c.w - 80) / 3;
      const float left = app->rtl ? c.w - 24 - cw3 : 24;

      const std::vector<std::string> names = {"Sara", "Omar", "Lina", "Huda"};
      int drawn = 0;
      for (int i = 0; i < c.guests; ++i) {
        const float row = first_row + 46 * static_cast<float>(i);
        const bool fits = row + 40 <= bottom - 12;
        const std::string token = std::to_string(101 + i);
        const auto kick = std::find_if(app->hits.begin(), app->hits.end(), [&](const Hit& h) {
          return describe(h.act) == "Guest(" + token + ",kick)";
        });
        // Its name, drawn in the share card's column below the players line.
        const bool named =
            std::any_of(app->drawn.begin(), app->drawn.end(), [&](const DrawnText& d) {
              return d.text.ends_with(names[static_cast<std::size_t>(i)]) &&
                     d.rect.y >= first_row - 0.01f && d.rect.x >= left - 0.5f &&
                     d.rect.x + d.rect.w <= left + cw3 + 0.5f;
            });
        EXPECT_EQ(kick != app->hits.end(), fits) << where << " guest " << i;
        EXPECT_EQ(named, fits) << where << " guest " << i;
        if (kick != app->hits.end()) {
          EXPECT_NEAR(kick->r.y, row + 5, 0.01f) << where << " guest " << i;
        }
        drawn += fits ? 1 : 0;
      }
      switch (c.shown) {
        case Shown::All:
          EXPECT_EQ(drawn, c.guests) << where;
          break;
        case Shown::Some:
          EXPECT_GT(drawn, 0) << where;
          EXPECT_LT(drawn, c.guests) << where;
          break;
        case Shown::None:
          EXPECT_EQ(drawn, 0) << where;
          break;
      }
    }
  }
}

// A label cut to its button starts at the button's padding on the reading side (the right in
// Arabic) and ends with "…" before the padding on the other; a label that fits is centred.
TEST(Frame, CutButtonLabelStartsAtThePaddingOnTheReadingSide) {
  struct Case {
    const char* lang;
    const char* label;
    bool cut;
  };
  const Case cases[] = {
      {"en", "Stop sharing this screen with everybody", true},
      {"ar", "أوقف مشاركة هذه الشاشة مع الجميع الآن", true},
      {"en", "Scan", false},
      {"ar", "ابحث", false},
  };
  const float W = 400, H = 100, x = 100, y = 30, w = 120, h = 34, pad = 13;
  for (const Case& c : cases) {
    App app;
    app.texts = &testing::fixture_texts();
    app.rtl = std::string(c.lang) == "ar";
    app.w = W;
    app.h = H;
    Surface surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(W), static_cast<int>(H)));
    cairo_t* cr = cairo_create(surface.s);
    app.begin_frame(cr);
    app.fill(R{0, 0, W, H}, app.c(BG), 0);
    app.button(x, y, w, h, c.label, 3, Act::of(ActKind::Scan));  // text only: ink is the label
    app.end_frame();
    cairo_destroy(cr);
    cairo_surface_flush(surface.s);
    const auto dir = std::filesystem::current_path() / "button_shots";
    std::filesystem::create_directories(dir);
    cairo_surface_write_to_png(
        surface.s,
        (dir / (std::string(c.lang) + (c.cut ? "_cut" : "_whole") + ".png")).string().c_str());
    // The pill as drawn, and the columns its label inked.
    const float px = app.rtl ? W - x - w : x;
    float ink_left = W, ink_right = 0;
    for (int col = static_cast<int>(px); col < static_cast<int>(px + w); ++col)
      for (int row = static_cast<int>(y); row < static_cast<int>(y + h); ++row)
        if (surface.at(static_cast<float>(col), static_cast<float>(row)) != 0x0a0a0au) {
          ink_left = std::min(ink_left, static_cast<float>(col));
          ink_right = std::max(ink_right, static_cast<float>(col + 1));
        }
    ASSERT_LT(ink_left, ink_right) << c.label;
    if (!c.cut) {
      EXPECT_NEAR((ink_left + ink_right) / 2, px + w / 2, 2) << c.label;
      continue;
    }
    EXPECT_GE(ink_left, px + pad - 1) << c.label;
    EXPECT_LE(ink_right, px + w - pad + 1) << c.label;
    // It starts at the padding on the reading side.
    if (app.rtl) {
      EXPECT_GE(ink_right, px + w - pad - 3) << c.label;
    } else {
      EXPECT_LE(ink_left, px + pad + 3) << c.label;
    }
  }
}

TEST(Frame, HoverAndFocusLightTheirButton) {
  auto app = fixture_app(fixture_state("idle"));
  Surface first(render(*app, 1320, 860, 1));
  const auto start = std::find_if(app->hits.begin(), app->hits.end(),
                                  [](const Hit& h) { return h.act.kind == ActKind::Sharing; });
  ASSERT_NE(start, app->hits.end());
  const R r = start->r;
  const auto index = static_cast<std::size_t>(start - app->hits.begin());
  const std::uint32_t plain = first.at(r.x + 6, r.y + r.h / 2);
  app->hover = Act::of(ActKind::Sharing);
  Surface hovered(render(*app, 1320, 860, 1));
  EXPECT_NE(hovered.at(r.x + 6, r.y + r.h / 2), plain);
  // The focus ring lies 3 outside the button, only with keyboard focus.
  app->hover.reset();
  app->keyboard = true;
  app->focus = index;  // into the last frame's hits
  Surface focused(render(*app, 1320, 860, 1));
  EXPECT_EQ(focused.at(r.x + r.w / 2, r.y - 3), 0xc9f02eu);
  EXPECT_EQ(hovered.at(r.x + r.w / 2, r.y - 3), 0x151515u);
}

}  // namespace
}  // namespace nyro::ui::native

namespace nyro::ui::native {
namespace {

// The controller's own sample states (written by its state JSON and copied here): every view
// draws them in both languages with every glyph and every text.
TEST(Frame, ControllerStatesDrawInBothLanguages) {
  struct Case {
    const char* fixture;
    std::vector<std::string> acts, texts;
  };
  const Case cases[] = {
      {"controller_state_idle", {"Sharing", "Join", "LinkMake"}, {"NYRO", "Whole screen"}},
      {"controller_state_hosting",
       {"Guest(5550001112223,accept)", "Guest(1234567890123,kick)",
        "GuestKeyboard(9876543210987,1)", "CopyCode"},
       {"NYRO-7K2M-QX9P-4HVD-B8NT-3RWC-FZ", "482 913", "🌐 Sara's laptop"}},
      // An offer is pending here: its dialog takes every click.
      {"controller_state_golden", {"Offer(1)", "Offer(0)"}, {"NYRO-ABCD-EFGH-JKMN-PQRS-TVWX-YZ"}},
  };
  for (const Case& c : cases) {
    for (const char* lang : {"en", "ar"}) {
      for (std::uint8_t view : {0, 2}) {
        const Frame f = frame(fixture_state(c.fixture, lang), view, 3);
        EXPECT_TRUE(f.app->missing_keys.empty()) << c.fixture << " " << lang;
        for (const DrawnText& d : f.app->drawn)
          EXPECT_EQ(d.unknown_glyphs, 0) << c.fixture << " " << lang << ": " << d.text;
        if (view != 0 || std::string(lang) != "en") continue;
        for (const auto& act : c.acts) EXPECT_TRUE(f.has_act(act)) << c.fixture << ": " << act;
        for (const auto& text : c.texts)
          EXPECT_TRUE(f.drew(text)) << c.fixture << ": " << text << "\n" << f.all_text();
      }
    }
  }
}

}  // namespace
}  // namespace nyro::ui::native

namespace nyro::ui::native {
namespace {

// Every text key the window draws resolves in both languages from the real embedded page (and
// the window's own table), in every fixture state and view.
TEST(Frame, EveryKeyResolvesFromTheEmbeddedPage) {
  if (nyro::ui::page_html().find("\nar: {") == std::string_view::npos)
    GTEST_SKIP() << "the embedded page holds no text dictionary yet";
  for (const char* lang : {"en", "ar"}) {
    for (const Scene& sc : scenes()) {
      auto app = fixture_app(fixture_state(sc.fixture, lang));
      app->texts = &texts();
      app->view = sc.view;
      app->tab = sc.tab;
      Surface s(render(*app, 1320, sc.height, 1));
      for (const std::string& key : app->missing_keys)
        ADD_FAILURE() << sc.name << " " << lang << ": " << key;
      for (const DrawnText& d : app->drawn)
        EXPECT_EQ(d.unknown_glyphs, 0) << sc.name << " " << lang << ": " << d.text;
    }
  }
}

// A host that ended by itself says why under the share card's button, in the window's language,
// and the rows below make room for it. The frames are kept as PNGs to look at.
TEST(Frame, AHostThatStoppedByItselfIsExplainedUnderItsButton) {
  if (nyro::ui::page_html().find("\nar: {") == std::string_view::npos)
    GTEST_SKIP() << "the embedded page holds no text dictionary yet";
  const std::string error = "the host stopped unexpectedly (signal 9)";
  const auto dir = std::filesystem::current_path() / "host_stopped_shots";
  std::filesystem::create_directories(dir);
  for (const char* lang : {"en", "ar"}) {
    Json state = fixture_state("idle", lang);
    state["host"]["error"] = error;
    const Frame f = frame(state, 0, 0, 1320, 860, &texts());
    cairo_surface_write_to_png(f.surface->s, (dir / (std::string(lang) + ".png")).c_str());
    const bool arabic = std::string(lang) == "ar";
    const std::string said = explain(texts(), arabic, error);
    ASSERT_NE(said, error);
    const auto shown = std::find_if(f.app->drawn.begin(), f.app->drawn.end(),
                                    [&](const DrawnText& d) { return d.text == said; });
    ASSERT_NE(shown, f.app->drawn.end()) << lang << "\n" << f.all_text();
    EXPECT_FALSE(shown->cut) << lang;
    EXPECT_EQ(shown->unknown_glyphs, 0) << lang;
    EXPECT_TRUE(f.app->missing_keys.empty()) << lang;
    const auto button = testing::hit_of(*f.app, Act::of(ActKind::Sharing));
    const auto picker = testing::hit_of(*f.app, Act::of(ActKind::ShareWindow));
    ASSERT_TRUE(button && picker) << lang;
    EXPECT_FALSE(testing::overlap(shown->rect, *button)) << lang;
    EXPECT_FALSE(testing::overlap(shown->rect, *picker)) << lang;
    EXPECT_GT(picker->y, shown->rect.y) << lang;
    EXPECT_TRUE(f.drew(texts().get(arabic, "nobody"))) << lang << "\n" << f.all_text();
  }
}

// A link that could not be made is explained under its button in the window's language, as the
// page explains it, and the card still has room for its players line.
TEST(Frame, AFailedLinkIsExplainedUnderItsButton) {
  if (nyro::ui::page_html().find("\nar: {") == std::string_view::npos)
    GTEST_SKIP() << "the embedded page holds no text dictionary yet";
  const std::string error =
      "error:the relay server 203.0.113.7:47820 could not be reached (the relay server "
      "203.0.113.7:47820 did not answer (is UDP 47820 open?)); cloudflared, tried next, is not "
      "installed (on Debian 12 install the Debian package Cloudflare makes)";
  for (const char* lang : {"en", "ar"}) {
    Json state = fixture_state("idle", lang);
    state["host"]["link_state"] = error;
    const Frame f = frame(state, 0, 0, 1320, 860, &texts());
    const bool arabic = std::string(lang) == "ar";
    EXPECT_TRUE(f.has_act("LinkMake")) << lang;
    EXPECT_TRUE(f.drew(texts().get(arabic, "linkFailed") + " " +
                       explain_link(texts(), arabic, error.substr(6))))
        << lang << "\n"
        << f.all_text();
    EXPECT_TRUE(f.drew("203.0.113.7:47820")) << lang;
    EXPECT_TRUE(f.app->missing_keys.empty()) << lang;
    EXPECT_TRUE(f.drew(texts().get(arabic, "nobody"))) << lang << "\n" << f.all_text();
  }
  // Without an error the button stands alone.
  const Frame plain = frame(fixture_state("idle"), 0, 0, 1320, 860, &texts());
  EXPECT_FALSE(plain.drew(texts().get(false, "linkFailed"))) << plain.all_text();
}

}  // namespace
}  // namespace nyro::ui::native
