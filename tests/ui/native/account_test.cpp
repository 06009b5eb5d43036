// The account view and the friends card painted offscreen from the account client's states:
// which actions each state offers, what it shows, how Arabic mirrors it, and the set-up QR
// code read back from the picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "frame_support.h"
#include "support/process.h"
#include "ui/native/qr.h"

namespace nyro::ui::native {
namespace {

using testing::fixture_app;
using testing::fixture_state;
using testing::fixture_texts;
using testing::english_both_ways;
using testing::Surface;

// Width of every frame rendered here; the column bounds and the mirroring formula below are
// derived from it.
constexpr float kWidth = 1320;
// The friends card's column on a 1320-wide main screen.
constexpr float CW3 = (kWidth - 80) / 3;
// Left edge of the third column: 24 + 2 × (CW3 + 16), with CW3 = 1240 / 3 ≈ 413.3, so about 882.7.
constexpr float X3 = 24 + 2 * (CW3 + 16);

// One rendered frame. app keeps the hit rectangles and drawn texts recorded by render, and surface
// holds the picture. surface may be null where only app is read.
struct AccountFrame {
  std::unique_ptr<App> app;
  std::unique_ptr<Surface> surface;

  // describe turns each hit's action into the text form the scenes use, such as "SignIn(0)" or
  // "Connect(nora,d-2)", in hit order.
  std::vector<std::string> acts() const {
    std::vector<std::string> out;
    for (const Hit& h : app->hits) out.push_back(describe(h.act));
    return out;
  }
  // The actions whose rectangles lie in the friends card, below the header (left to right
  // frames).
  std::vector<std::string> card_acts() const {
    std::vector<std::string> out;
    for (const Hit& h : app->hits)
      if (h.r.y >= 68 && h.r.x >= X3 && h.r.x + h.r.w <= X3 + CW3) out.push_back(describe(h.act));
    return out;
  }
  // Returns the first hit whose action describes as act, or nullptr when none does.
  const Hit* hit(const std::string& act) const {
    for (const Hit& h : app->hits)
      if (describe(h.act) == act) return &h;
    return nullptr;
  }
  bool drew(const std::string& text) const {
    // Matches substrings, so a text counts as drawn when it is part of a longer drawn string, such
    // as the privacy note after its shield.
    return std::any_of(app->drawn.begin(), app->drawn.end(),
                       [&](const DrawnText& d) { return d.text.find(text) != std::string::npos; });
  }
  std::string all_text() const {
    std::string out;
    // Every drawn text on its own line, for failure messages.
    for (const DrawnText& d : app->drawn) out += d.text + "\n";
    return out;
  }
};

using Change = std::function<void(Json&)>;

// Builds an app from the state, optionally swaps its dictionary, sets view and whether the
// recovery field is open, then renders once at scale 1. All checks read what this single render
// recorded. The AccountView tests use view 1 and the FriendsCard tests view 0.
AccountFrame account_frame(Json state, std::uint8_t view, float h = 860, bool recovery_open = false,
            const Texts* texts = nullptr) {
  AccountFrame f;
  f.app = fixture_app(state);
  if (texts) f.app->texts = texts;
  f.app->view = view;
  f.app->recovery_open = recovery_open;
  f.surface = std::make_unique<Surface>(render(*f.app, kWidth, h, 1));
  return f;
}

// A text given as "%key" is the fixture dictionary's English text for that key.
std::string english(const std::string& text) {
  // Texts without a leading '%' pass through, so scenes can mix literal strings with keys. The
  // false argument asks for the non-Arabic text.
  return text.starts_with("%") ? fixture_texts().get(false, text.substr(1)) : text;
}

struct AccountScene {
  const char* name;
  const char* fixture;
  // May be empty, in which case scene_state uses the fixture unchanged.
  Change change;
  bool recovery_open;
  std::vector<std::string> present, absent;  // actions
  std::vector<std::string> texts, hidden;    // drawn (as parts of texts) and never drawn
};

// Built once on the first call and shared by both AccountView table tests. present and absent hold
// action names as describe prints them. texts and hidden pass through english before they are
// looked for.
const std::vector<AccountScene>& account_scenes() {
  static const std::vector<AccountScene> all = {
      {"no account service",
       "idle",
       {},
       false,
       {"View(0)"},
       {"SignIn(0)", "FocusField(2)", "SignOut", "CancelWaiting"},
       {"Account", "%cloudDown"},
       {"%acctIntro", "%privacyNote"}},
      {"server unreachable",
       "cloud_offline",
       {},
       false,
       {"View(0)"},
       {"SignIn(0)", "FocusField(2)", "SignOut"},
       {"%cloudDown"},
       {"%acctIntro"}},
      {"connecting",
       "cloud_offline",
       [](Json& s) { s["cloud"]["status"] = "connecting"; },
       false,
       {},
       {"SignIn(0)", "FocusField(2)"},
       {"%cloudConnecting"},
       {"%cloudDown"}},
      {"signed out, with an error",
       "cloud_signed_out",
       {},
       false,
       {"SignIn(0)", "SignIn(1)", "RecoveryToggle", "FocusField(2)", "FocusField(3)"},
       {"FocusField(4)", "SignOut", "Totp(login)"},
       {"%acctIntro", "%username", "%password", "Wrong username or password.", "%signUp",
        "%haveRecovery", "🛡  " + english("%privacyNote")},
       {"%recoveryField"}},
      {"signed out, recovery field open",
       "cloud_signed_out",
       {},
       true,
       {"FocusField(2)", "FocusField(3)", "FocusField(4)", "RecoveryToggle"},
       {},
       {"%recoveryField"},
       {}},
      {"a status of its own shows the sign-in form",
       "cloud_signed_out",
       [](Json& s) {
         // With no status and an unfamiliar error, the sign-in form is still offered and the error
         // is drawn word for word.
         s["cloud"].erase("status");
         s["cloud"]["error"] = "something new went wrong";
       },
       false,
       {"SignIn(0)", "SignIn(1)", "FocusField(2)"},
       {},
       {"something new went wrong"},
       {}},
      {"waiting for approval or a code",
       "cloud_awaiting",
       {},
       false,
       {"Totp(login)", "CancelWaiting", "FocusField(12)"},
       {"SignIn(0)", "FocusField(2)", "SignOut"},
       {"%awaiting", "%totpOr", "%verify", "%cancel",
        "Wrong or expired code. Type the current code from the app."},
       {"%totpOnly"}},
      {"waiting for a code only",
       "cloud_awaiting",
       [](Json& s) { s["cloud"]["waiting"]["approval"] = false; },
       false,
       {"Totp(login)", "CancelWaiting", "FocusField(12)"},
       {},
       {"%totpOnly"},
       {"%awaiting", "%totpOr"}},
      {"waiting for approval only",
       "cloud_awaiting",
       [](Json& s) {
         // With code waiting off only approval remains. The error is set to empty.
         s["cloud"]["waiting"]["code"] = false;
         s["cloud"]["error"] = "";
       },
       false,
       {"CancelWaiting"},
       {"Totp(login)", "FocusField(12)"},
       {"%awaiting"},
       {"%totpOr", "%totpOnly"}},
      {"signed in, authenticator off",
       "cloud_on",
       // Errors of the window's own actions reach the notice line, not this page.
       [](Json& s) { s["cloud"]["error"] = "not friends"; },
       false,
       {"SignOut", "Connect(nora,d-2)", "Totp(setup)"},
       {"Connect(nora,d-1)", "Connect(nora,d-3)", "Totp(off)", "FocusField(12)", "SignIn(0)"},
       {"nora", "%myDevices", "GAMING-PC", "This device · Trusted", "Office Desk", "Old Laptop",
        "%totpTitle", "%totpOff", "%totpEnable", "%signOut"},
       {"You need to be friends first.", "%totpOn"}},
      {"signed in, authenticator on",
       "cloud_totp_on",
       {},
       false,
       {"SignOut", "Totp(off)", "FocusField(12)"},
       {"Totp(setup)", "Totp(confirm)"},
       {"%totpOn", "%totpDisable"},
       {"%totpOff"}},
      {"authenticator set-up",
       "cloud_totp_setup",
       {},
       false,
       {"Totp(confirm)", "Totp(cancel)", "FocusField(12)", "SignOut"},
       {"Totp(setup)", "Totp(off)"},
       {"%totpScan", "%key", "%totpField", "%totpConfirm", "JBSW Y3DP EHPK 3PXP",
        "Wrong or expired code. Type the current code from the app."},
       {"JBSWY3DP"}},
      {"recovery code over the account view",
       "cloud_on",
       [](Json& s) { s["cloud"]["recovery"] = "ABCD-EFGH-IJKL-MNOP"; },
       false,
       {"CopyCode", "RecoverySeen"},
       {"SignOut", "Totp(setup)", "Connect(nora,d-2)"},
       {"ABCD-EFGH-IJKL-MNOP", "%recoveryTitle"},
       {}},
  };
  return all;
}

Json scene_state(const char* fixture, const Change& change, const std::string& lang = "en",
                 const std::string& theme = "dark") {
  Json state = fixture_state(fixture, lang, theme);
  if (change) change(state);
  return state;
}

void expect_scene(const AccountFrame& f, const std::string& name, const std::vector<std::string>& present,
                  const std::vector<std::string>& absent, const std::vector<std::string>& texts,
                  const std::vector<std::string>& hidden, bool card_only = false) {
  // card_only narrows the actions to the friends card, but texts are still searched over
  // everything drawn.
  const auto acts = card_only ? f.card_acts() : f.acts();
  auto has = [&](const std::string& a) {
    return std::find(acts.begin(), acts.end(), a) != acts.end();
  };
  for (const auto& act : present) EXPECT_TRUE(has(act)) << name << ": " << act;
  for (const auto& act : absent) EXPECT_FALSE(has(act)) << name << ": " << act;
  for (const auto& text : texts)
    EXPECT_TRUE(f.drew(english(text))) << name << ": " << text << "\n" << f.all_text();
  for (const auto& text : hidden) EXPECT_FALSE(f.drew(english(text))) << name << ": " << text;
}

TEST(AccountView, EachStateOffersItsActionsAndTexts) {
  for (const AccountScene& sc : account_scenes()) {
    // Each scene is rendered in view 1 at 1320 × 860.
    const AccountFrame f = account_frame(scene_state(sc.fixture, sc.change), 1, 860, sc.recovery_open);
    expect_scene(f, sc.name, sc.present, sc.absent, sc.texts, sc.hidden);
  }
  // With no account service the card holds its title and one line, and nothing to press.
  const AccountFrame off = account_frame(fixture_state("idle"), 1);
  std::vector<std::string> shown;
  // Texts from y 66 down must be exactly the account title and the cloudDown line, in that order,
  // and no hit may reach y 66.
  for (const DrawnText& d : off.app->drawn)
    if (d.rect.y >= 66) shown.push_back(d.text);
  EXPECT_EQ(shown, (std::vector<std::string>{english("%account"), english("%cloudDown")}));
  for (const Hit& h : off.app->hits) EXPECT_LT(h.r.y, 66) << describe(h.act);
}

// A server that did not prove its key is the reason shown for the account being offline, in the
// account view and in the friends card, in both languages of the real page; a server that is
// only unreachable keeps its own line.
TEST(AccountView, AServerThatDidNotProveItsKeyIsTheReasonShown) {
  // Uses the real dictionary texts(), not the fixture's, so the has check proves each language's
  // page carries the key.
  for (const char* lang : {"en", "ar"}) {
    const bool arabic = std::string(lang) == "ar";
    ASSERT_TRUE(texts().has(arabic, "cloudUnproven")) << lang;
    const std::string unproven = texts().get(arabic, "cloudUnproven");
    const std::string down = texts().get(arabic, "cloudDown");
    // With failed_proof each frame must show only the unproven line, and without it only
    // cloudDown, in both views.
    for (bool failed_proof : {true, false}) {
      Json state = fixture_state("cloud_offline", lang);
      if (failed_proof) state["cloud"]["unproven"] = true;
      for (std::uint8_t view : {1, 0}) {
        auto app = fixture_app(state);
        app->texts = &texts();
        app->view = view;
        Surface shot(render(*app, kWidth, 860, 1));
        // The frame gets no surface, since only the app's records are read; shot owns the rendered
        // surface here.
        const AccountFrame f{std::move(app), nullptr};
        const std::string where = std::string(lang) + " view " + std::to_string(view);
        // An empty missing_keys means every key the render looked up resolved.
        EXPECT_TRUE(f.app->missing_keys.empty()) << where;
        EXPECT_EQ(f.drew(unproven), failed_proof) << where << "\n" << f.all_text();
        EXPECT_EQ(f.drew(down), !failed_proof) << where << "\n" << f.all_text();
        for (const DrawnText& d : f.app->drawn) EXPECT_EQ(d.unknown_glyphs, 0) << d.text;
      }
    }
  }
}

TEST(AccountView, LongDeviceListLeavesRoomForTheAuthenticatorBlock) {
  // The block follows the last row drawn, and rows stop early enough for its buttons to stay
  // inside the window (at the smallest window a set-up in progress keeps few rows).
  struct Case {
    const char* fixture;
    float h;
    const char* last_act;  // the block's lowest action
    float act_top;         // its top below the block's top
  };
  // act_top is the lowest action's offset below the block's top. During set-up, 202 + 3 is added
  // to the usual 30.
  const Case cases[] = {
      {"cloud_on", 860, "Totp(setup)", 30},
      {"cloud_on", 640, "Totp(setup)", 30},
      {"cloud_totp_on", 640, "Totp(off)", 30},
      {"cloud_totp_setup", 860, "Totp(cancel)", 30 + 202 + 3},
      {"cloud_totp_setup", 640, "Totp(cancel)", 30 + 202 + 3},
  };
  for (const Case& c : cases) {
    Json state = fixture_state(c.fixture);
    Json& devices = state["cloud"]["view"]["devices"];
    // Twelve extra devices make the list longer than the window can hold.
    for (int i = 0; i < 12; ++i)
      devices.push_back({{"id", "x-" + std::to_string(i)},
                         {"name", "PC " + std::to_string(i)},
                         {"online", true},
                         {"this", false},
                         {"trusted", false}});
    const AccountFrame f = account_frame(state, 1, c.h);
    const std::string where = std::string(c.fixture) + " " + std::to_string(c.h);
    int rows = 0;
    for (const DrawnText& d : f.app->drawn) {
      // A device row is a 20-high text box at y 230 or lower whose text is a device name; the
      // fixture's own devices count too.
      if (d.rect.y < 230 || d.rect.h != 20) continue;
      for (const Json& device : devices)
        if (d.text == s(device, "name")) ++rows;
    }
    EXPECT_GT(rows, 0) << where;
    EXPECT_LT(rows, 15) << where;
    const Hit* last = f.hit(c.last_act);
    ASSERT_NE(last, nullptr) << where;
    // The block's top is 230 plus 50 per drawn row. With 6 rows and act_top 30, the lowest action
    // sits at 230 + 300 + 30 = 560.
    EXPECT_EQ(last->r.y, 230 + 50 * static_cast<float>(rows) + c.act_top) << where;
    EXPECT_LE(last->r.y + last->r.h, c.h - 40) << where;
    // Every hit, not only the block's, keeps 40 clear of the bottom edge.
    for (const Hit& hit : f.app->hits) EXPECT_LE(hit.r.y + hit.r.h, c.h - 40) << where;
  }
}

// Hits are paired by index, so both languages must give the same actions in the same order. Each
// Arabic rectangle must be the English one reflected, x' = kWidth − x − w, with the same width and
// y. An English hit at x 24 and width 100 must sit at 1196.
void expect_mirrored(const AccountFrame& en, const AccountFrame& ar, const std::string& name) {
  ASSERT_EQ(en.app->hits.size(), ar.app->hits.size()) << name;
  for (std::size_t i = 0; i < en.app->hits.size(); ++i) {
    const Hit& e = en.app->hits[i];
    const Hit& a = ar.app->hits[i];
    EXPECT_EQ(describe(e.act), describe(a.act)) << name;
    // A symbol's fallback font may take the blank after it into its run in a right-to-left
    // line, which changes the width of a "▶ name" label by a pixel or two.
    const float slack = e.act.kind == ActKind::Connect ? 2.5f : 0.01f;
    EXPECT_NEAR(a.r.x, kWidth - e.r.x - e.r.w, slack) << name << " " << describe(e.act);
    EXPECT_NEAR(a.r.w, e.r.w, slack) << name << " " << describe(e.act);
    EXPECT_EQ(a.r.y, e.r.y) << name << " " << describe(e.act);
  }
}

// Fails once for each dictionary key the render could not find, and once for each drawn text
// holding glyphs no font could show.
void expect_every_glyph(const AccountFrame& f, const std::string& name) {
  for (const std::string& key : f.app->missing_keys) ADD_FAILURE() << name << ": " << key;
  for (const DrawnText& d : f.app->drawn) EXPECT_EQ(d.unknown_glyphs, 0) << name << ": " << d.text;
}

TEST(AccountView, ArabicMirrorsEveryActionAndEveryTextHasItsGlyphs) {
  for (const AccountScene& sc : account_scenes()) {
    // english_both_ways gives both frames the same strings, so only the layout direction differs.
    const AccountFrame en = account_frame(scene_state(sc.fixture, sc.change, "en"), 1, 860, sc.recovery_open,
                           &english_both_ways());
    const AccountFrame ar = account_frame(scene_state(sc.fixture, sc.change, "ar"), 1, 860, sc.recovery_open,
                           &english_both_ways());
    expect_mirrored(en, ar, sc.name);
    for (const char* lang : {"en", "ar"}) {
      // The glyph checks use each language's fixture texts in both themes.
      for (const char* theme : {"dark", "light"})
        expect_every_glyph(
            account_frame(scene_state(sc.fixture, sc.change, lang, theme), 1, 860, sc.recovery_open),
            std::string(sc.name) + " " + lang + " " + theme);
      // Every key also resolves from the real embedded page.
      expect_every_glyph(
          account_frame(scene_state(sc.fixture, sc.change, lang), 1, 860, sc.recovery_open, &texts()),
          std::string(sc.name) + " " + lang + " embedded page");
    }
  }
  // In Arabic the avatar and the name sit at the right, the sign-out button at the left.
  const AccountFrame ar = account_frame(fixture_state("cloud_on", "ar"), 1);
  const Hit* out = ar.hit("SignOut");
  ASSERT_NE(out, nullptr);
  EXPECT_LT(out->r.x + out->r.w, kWidth / 2);
  const auto name =
      std::find_if(ar.app->drawn.begin(), ar.app->drawn.end(),
                   [](const DrawnText& d) { return d.text == "nora" && d.rect.y == 142; });
  ASSERT_NE(name, ar.app->drawn.end());
  EXPECT_GT(name->rect.x + name->rect.w / 2, kWidth / 2);
}

TEST(AccountView, AvatarShowsTheNamesFirstCharacterUpperCased) {
  struct Case {
    const char* user;
    const char* letter;  // empty: no letter on the circle
  };
  // Covers a plain name, an accented first letter, a digit that has no upper case, and an empty
  // name.
  const Case cases[] = {{"nora", "N"}, {"émile", "É"}, {"7up", "7"}, {"", ""}};
  for (const Case& c : cases) {
    Json state = fixture_state("cloud_on");
    state["cloud"]["view"]["user"] = c.user;
    const AccountFrame f = account_frame(state, 1);
    const auto letter = std::find_if(f.app->drawn.begin(), f.app->drawn.end(),
                                     [](const DrawnText& d) { return d.rect.w == 44; });
    if (*c.letter == 0) {
      EXPECT_EQ(letter, f.app->drawn.end()) << c.user;
    } else {
      ASSERT_NE(letter, f.app->drawn.end()) << c.user;
      EXPECT_EQ(letter->text, c.letter);
    }
  }
}

TEST(AccountView, SecretIsShownInGroupsOfFour) {
  struct Case {
    const char* secret;
    const char* first;
    const char* second;
  };
  // Always two lines, each holding up to 16 characters in blocks of four. A 32-character secret
  // fills both lines, 18 characters leave "QR" on the second, and an empty secret gives two empty
  // lines.
  const Case cases[] = {
      {"", "", ""},
      {"JBSWY3DPEHPK3PXP", "JBSW Y3DP EHPK 3PXP", ""},
      {"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXQ", "JBSW Y3DP EHPK 3PXP", "JBSW Y3DP EHPK 3PXQ"},
      {"ABCDEFGHIJKLMNOPQR", "ABCD EFGH IJKL MNOP", "QR"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = secret_lines(c.secret);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.first) << c.secret;
    EXPECT_EQ(lines[1], c.second) << c.secret;
  }
}

// A folder of its own under the test's temporary directory, removed however the test ends.
struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const std::string& name)
      : path(std::filesystem::path(::testing::TempDir()) /
             (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    // The error_code overload of remove_all reports failure without throwing from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // Copies are deleted, so only one object ever removes the folder.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// Renders the set-up code for each URI in both languages, both themes and at scales 1 and 2. Each
// frame is written to PNG and read back with an external QR reader, and the decoded text must
// equal the URI exactly.
TEST(AccountView, SetUpCodeReadsBackAsTheUri) {
  const std::string fixture_uri =
      s(fixture_state("cloud_totp_setup")["cloud"]["totp_setup"], "uri");
  ASSERT_FALSE(fixture_uri.empty());
  struct Case {
    const char* name;
    std::string uri;  // empty: the fixture's own
    // 21 modules per side is the smallest QR code; the long URI must need at least 49.
    int min_size;     // the code's modules per side at least
  };
  const Case cases[] = {
      {"fixture", "", 21},
      // A long user and issuer need a larger code, with smaller modules on the same square.
      {"long",
       "otpauth://totp/Example%20Games%20Cloud%20Service:nora.alhashimi.the.second?secret="
       "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Example%20Games%20Cloud%20Service&digits=6",
       49},
  };
  const ScratchDir dir("nyro_qr");
  for (const Case& c : cases) {
    const std::string uri = c.uri.empty() ? fixture_uri : c.uri;
    EXPECT_GE(qr_code(uri).size, c.min_size) << c.name;
    for (const char* lang : {"en", "ar"}) {
      for (const char* theme : {"dark", "light"}) {
        for (const float scale : {1.0f, 2.0f}) {
          Json state = fixture_state("cloud_totp_setup", lang, theme);
          state["cloud"]["totp_setup"]["uri"] = uri;
          auto app = fixture_app(state);
          app->view = 1;
          Surface shot(render(*app, kWidth, 860, scale));
          const std::string png =
              (dir.path / (std::string(c.name) + "_" + lang + "_" + theme + "_" +
                           std::to_string(static_cast<int>(scale)) + ".png"))
                  .string();
          // Each PNG gets its own name from case, language, theme and scale, so a failure message
          // points at the picture that failed.
          ASSERT_EQ(cairo_surface_write_to_png(shot.s, png.c_str()), CAIRO_STATUS_SUCCESS);
          const test::ProcessResult read = test::run_process({"zbarimg", "--raw", "-q", png});
          // A non-zero exit fails the case and prints the reader's error output.
          ASSERT_EQ(read.exit_code, 0) << png << ": " << read.err;
          std::string text = read.out;
          while (!text.empty() && text.back() == '\n') text.pop_back();
          EXPECT_EQ(text, uri) << c.name << " " << lang << " " << theme << " " << scale;
        }
      }
    }
  }
}

// ---- the friends card

struct CardScene {
  const char* name;
  const char* fixture;
  Change change;
  std::vector<std::string> acts;  // the card's actions, in order
  std::vector<std::string> texts, hidden;
  std::vector<std::pair<std::string, float>> widths;  // a drawn text and its box's width
};

// The width of a friend row's name box when the row has no button.
constexpr float FULL_NAME = CW3 - 44 - 36;

// Rendered in view 0. Unlike the account scenes' present and absent sets, acts must equal
// card_acts exactly and in order.
const std::vector<CardScene>& card_scenes() {
  static const std::vector<CardScene> all = {
      {"no account service", "idle", {}, {}, {"Friends", "%signInPrompt"}, {"%cloudDown"}, {}},
      {"signed out",
       "cloud_signed_out",
       {},
       {"View(1)"},
       {"%signInPrompt", "%signIn"},
       {"%cloudDown"},
       {}},
      {"server unreachable", "cloud_offline", {}, {}, {"%cloudDown"}, {}, {}},
      {"waiting sign-in", "cloud_awaiting", {}, {}, {"%awaiting"}, {}, {}},
      {"signed in",
       "cloud_on",
       {},
       // The request's two answers; one button for sam, on his first online PC; none for lina,
       // whose PCs are offline; and of this account's PCs only the other online one.
       {"FocusField(1)", "FriendAdd", "FriendAnswer(khalid,friend_remove)",
        "FriendAnswer(khalid,friend_accept)", "Connect(sam,s-2)", "Connect(nora,d-2)"},
       {"@nora", "%addFriend", "khalid", "%wantsFriend", "%accept", "%deny", "sam", "lina",
        "▶ \u2068Sam Tower\u2069", "%online", "%offline", "%myDevices", "Office Desk"},
       {"%noFriends", "Sam Laptop", "Old Laptop", "Lina PC"},
       // lina has no button, so her name takes the whole row.
       {{"lina", FULL_NAME}}},
      {"signed in, nobody yet",
       "cloud_on",
       [](Json& s) {
         // An empty friends list and no incoming key leave only the add field, its button and the
         // account's other online PC.
         s["cloud"]["view"]["friends"] = Json::array();
         s["cloud"]["view"].erase("incoming");
       },
       {"FocusField(1)", "FriendAdd", "Connect(nora,d-2)"},
       {"%noFriends"},
       {},
       {}},
      {"signed in, a request and no friends",
       "cloud_on",
       [](Json& s) { s["cloud"]["view"]["friends"] = "not a list"; },
       {"FocusField(1)", "FriendAdd", "FriendAnswer(khalid,friend_remove)",
        "FriendAnswer(khalid,friend_accept)", "Connect(nora,d-2)"},
       {},
       {"%noFriends"},
       {}},
      {"odd entries count as absent",
       "cloud_on",
       [](Json& s) {
         // Entries that are not objects are read as absent. The numeric request answers for an
         // empty name, and the text friend and text device add no button. A device with only an id
         // and online still gets one.
         s["cloud"]["view"]["incoming"] = Json::array({7});
         s["cloud"]["view"]["friends"] = Json::array({"ghost"});
         s["cloud"]["view"]["devices"] = Json::array({"x", Json{{"id", "d-9"}, {"online", true}}});
       },
       // A request that is not a text answers for the empty name.
       {"FocusField(1)", "FriendAdd", "FriendAnswer(friend_remove)", "FriendAnswer(friend_accept)",
        "Connect(nora,d-9)"},
       {},
       {},
       {}},
  };
  return all;
}

TEST(FriendsCard, EachStateOffersItsActionsAndTexts) {
  for (const CardScene& sc : card_scenes()) {
    const AccountFrame f = account_frame(scene_state(sc.fixture, sc.change), 0);
    EXPECT_EQ(f.card_acts(), sc.acts) << sc.name;
    expect_scene(f, sc.name, {}, {}, sc.texts, sc.hidden, true);
    for (const auto& [label, width] : sc.widths) {
      const auto& text = label;
      // A width is checked on the text's 20-high box inside the card's column; lina's must equal
      // FULL_NAME, CW3 − 80 ≈ 333.3.
      const auto box = std::find_if(
          f.app->drawn.begin(), f.app->drawn.end(),
          [&](const DrawnText& d) { return d.text == text && d.rect.x >= X3 && d.rect.h == 20; });
      ASSERT_NE(box, f.app->drawn.end()) << sc.name << ": " << text;
      EXPECT_FLOAT_EQ(box->rect.w, width) << sc.name << ": " << text;
    }
  }
}

TEST(FriendsCard, ArabicMirrorsEveryActionAndEveryTextHasItsGlyphs) {
  for (const CardScene& sc : card_scenes()) {
    const AccountFrame en =
        account_frame(scene_state(sc.fixture, sc.change, "en"), 0, 860, false, &english_both_ways());
    const AccountFrame ar =
        account_frame(scene_state(sc.fixture, sc.change, "ar"), 0, 860, false, &english_both_ways());
    expect_mirrored(en, ar, sc.name);
    for (const char* lang : {"en", "ar"}) {
      for (const char* theme : {"dark", "light"})
        expect_every_glyph(account_frame(scene_state(sc.fixture, sc.change, lang, theme), 0),
                           std::string(sc.name) + " " + lang + " " + theme);
      expect_every_glyph(account_frame(scene_state(sc.fixture, sc.change, lang), 0, 860, false, &texts()),
                         std::string(sc.name) + " " + lang + " embedded page");
    }
  }
}

TEST(FriendsCard, FullCardKeepsRoomForOwnPcsAndNarrowsLongButtons) {
  // Many friends online in a short window: friend rows stop 80 above the lowest row line, so
  // the own PCs' heading and first row still fit.
  Json state = fixture_state("cloud_on");
  Json friends = Json::array();
  // Twenty online friends, each with one online device whose name is far too long for its button.
  for (int i = 0; i < 20; ++i)
    friends.push_back(
        {{"user", "friend" + std::to_string(i)},
         {"online", true},
         {"devices",
          Json::array({{{"id", "f-" + std::to_string(i)},
                        {"name", "A Very Long Device Name That Never Seems To End At All"},
                        {"online", true}}})}});
  state["cloud"]["view"]["friends"] = friends;
  state["cloud"]["view"]["incoming"] = Json::array();
  const AccountFrame f = account_frame(state, 0, 640);
  // 68 + max(640 − 68 − 172, 320) − 12 = 68 + 400 − 12 = 456, so a friend row's bottom, top − 7 +
  // 44, must stay at or above 376.
  const float lowest = 68 + std::max(640.0f - 68 - 172, 320.0f) - 12;
  int rows = 0;
  for (const Hit& h : f.app->hits) {
    // Own-PC buttons carry the account's user, nora, and are checked separately below.
    if (h.act.kind != ActKind::Connect || h.act.text == "nora") continue;
    ++rows;
    EXPECT_LE(h.r.y - 7 + 44, lowest - 80);
    // A friend's button is at most 0.55 × (CW3 − 44), about 203.1 wide.
    EXPECT_LE(h.r.w, 0.55f * (CW3 - 44) + 0.01f);
  }
  EXPECT_GT(rows, 0);
  // Fewer than 20 buttons shows the friend rows were cut short.
  EXPECT_LT(rows, 20);
  EXPECT_TRUE(f.drew(english("%myDevices")));
  const Hit* mine = f.hit("Connect(nora,d-2)");
  ASSERT_NE(mine, nullptr);
  // The own PC row's bottom, top − 5 + 40, must stay within lowest.
  EXPECT_LE(mine->r.y - 5 + 40, lowest);
  // The label is cut with an ellipsis.
  EXPECT_TRUE(std::any_of(f.app->drawn.begin(), f.app->drawn.end(), [](const DrawnText& d) {
    return d.text.starts_with("▶ \u2068A Very Long") && d.text.ends_with("…\u2069");
  }));

  // With less than 70 left under the friends, no heading at all.
  Json crowded = state;
  // Four incoming requests push the friend rows down until less than 70 is left, so neither the
  // own PCs' heading nor their buttons appear.
  crowded["cloud"]["view"]["incoming"] = Json::array({"a", "b", "c", "d"});
  const AccountFrame g = account_frame(crowded, 0, 640);
  EXPECT_EQ(g.hit("Connect(nora,d-2)"), nullptr);
  EXPECT_FALSE(g.drew(english("%myDevices")));
}

}  // namespace
}  // namespace nyro::ui::native
