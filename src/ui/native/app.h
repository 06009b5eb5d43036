// The window's whole state record and the drawing primitives every screen uses. Screens lay
// out in left-to-right coordinates (device-independent pixels); the primitives mirror every
// rectangle about the width when the window is in Arabic.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ui/native/act.h"
#include "ui/native/json.h"
#include "ui/native/logo.h"
#include "ui/native/texts.h"

namespace nyro::ui::native {

// A rectangle (x, y, w, h); a point is inside when x <= px < x + w and y <= py < y + h.
struct R {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(float px, float py) const { return x <= px && px < x + w && y <= py && py < y + h; }
  bool operator==(const R&) const = default;
};

class FieldBoxes;
struct Popup;

struct Hit {
  R r;
  Act act;
};

struct Colour {
  float r = 0, g = 0, b = 0, a = 1;
  Colour alpha(float v) const { return Colour{r, g, b, v}; }
};
// 0xRRGGBB as a colour.
Colour rgb(std::uint32_t hex);

// Palette slots.
enum Slot : std::uint8_t {
  BG = 0,
  CARD = 1,
  INPUT = 2,
  BORDER = 3,
  TEXT = 4,
  MUTED = 5,
  DIM = 6,
  ACCENT = 7,
  ON_ACCENT = 8,
  ERROR = 9
};
using Palette = std::array<Colour, 10>;
Palette dark_palette();
Palette light_palette();
// The setting "accent" ("c9f02e", with or without "#") as a colour; none when it does not read.
std::optional<Colour> parse_accent(std::string_view text);

// Alignment of one-line text inside its rectangle.
enum class Align : std::uint8_t { Start = 0, Centre = 1, End = 2 };

// A text drawn in the last frame, kept when App::record is set (tests and the render tool).
struct DrawnText {
  std::string text;
  R rect;  // as drawn (mirrored)
  int unknown_glyphs = 0;
  bool rtl_run = false;  // some run of it is laid out right to left
  bool cut = false;      // it did not fit and ends with "…"
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- state (kept between frames)
  std::optional<std::size_t> focus;
  std::string last_text;
  std::vector<Hit> hits;
  std::vector<Field> placed;
  std::array<R, FIELD_COUNT> placement{};
  std::vector<float> fps_history, mbps_history;
  Logo logo;
  std::optional<Act> hover;
  std::chrono::steady_clock::time_point last_sample = std::chrono::steady_clock::now();
  Json last_json;
  unsigned tab = 0;
  Palette palette = dark_palette();
  float w = 100, h = 100;  // client size in device-independent pixels
  float scale = 1;
  bool keyboard = false;
  bool recovery_open = false;
  bool install_hidden = false;
  bool rtl = true;
  bool scanning = false;
  std::uint8_t view = 0;
  // The address the window last asked to play; the PIN goes to it when the state names no
  // address of its own.
  std::string play_addr;
  // The settings view's scroll offset and how far it may go (set by painting).
  float settings_scroll = 0, settings_scroll_max = 0;
  // Whether a modal dialog was drawn in the last frame (its hits are then the only ones).
  bool modal = false;
  // The edit box that has the keyboard focus, if any (set by the window).
  std::optional<Field> focused_field;
  // The edit boxes (field_boxes.h); none until the window makes them.
  FieldBoxes* boxes = nullptr;
  // The open popup menu, if any (popup.h).
  std::unique_ptr<Popup> popup;

  const Texts* texts = nullptr;  // the process-wide table unless a test sets another
  std::string font_family = "Noto Sans, Noto Sans Arabic, DejaVu Sans";

  // Tests and the render tool: keep every drawn text of the frame, and the keys that had no
  // text in the frame's language.
  bool record = false;
  std::vector<DrawnText> drawn;
  std::vector<std::string> missing_keys;

  // ---- texts
  std::string t(std::string_view key);
  std::string explain(std::string_view message);

  // ---- drawing (only during a frame: between begin_frame and end_frame)
  void begin_frame(cairo_t* cr);
  void end_frame();
  R mirror(R r) const;
  void fill(R r, Colour c, float radius);
  void stroke(R r, Colour c, float radius, float width);
  void circle(float cx, float cy, float radius, Colour c);
  void line(float x1, float y1, float x2, float y2, Colour c, float width);
  void text(std::string_view s, R r, float size, int weight, Colour c, Align align = Align::Start,
            bool ltr = false);
  float para(std::string_view s, float x, float y, float w, float size, Colour c);
  float measure(std::string_view s, float size, int weight);
  // The height para would take, without drawing.
  float para_height(std::string_view s, float w, float size);
  float button(float x, float y, float w, float h, std::string_view label, int style, Act act);
  void field(Field f, R r);
  // Whether act is lit: hovered, or keyboard-focused.
  bool lit(const Act& act) const;
  bool focused(const Act& act) const;
  void add_hit(R r, Act act);  // r unmirrored
  Colour c(Slot s) const { return palette[s]; }
  cairo_t* cairo() const { return cr_; }
  // Tests: behave as if no font could be loaded at all.
  void break_fonts_for_test();

 private:
  // Makes a layout for the given format; nullptr when none can be made.
  PangoLayout* layout(std::string_view s, float size, int weight, Align align, bool ltr, bool wrap,
                      float width);
  PangoFontDescription* format(float size, int weight);
  PangoContext* context(bool rtl_eff);
  void note_text(PangoLayout* layout, std::string_view s, R drawn);
  void set_colour(Colour c);
  void rounded(R r, float radius);

  cairo_t* cr_ = nullptr;
  std::vector<Hit> prev_hits_;  // the last frame's hits, which the focus index points into
  PangoFontMap* font_map_ = nullptr;
  // Contexts by (window in Arabic, right-to-left base direction).
  std::map<std::pair<bool, bool>, PangoContext*> contexts_;
  std::map<std::tuple<std::uint32_t, int>, PangoFontDescription*> formats_;
  PangoFontDescription* fallback_ = nullptr;
};

}  // namespace nyro::ui::native
