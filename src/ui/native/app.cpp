/*
 * Implements App's drawing primitives on cairo and pango, plus the two palettes and the accent
 * parser. A frame runs from begin_frame, which stores the cairo context, keeps the last frame's
 * hits in prev_hits_ and clears the per-frame lists, to end_frame, which moves the keyboard focus
 * index into the new hit list. In between, screens call fill, text, button and field, which mirror
 * rectangles in an Arabic window and append hits. Text goes through layout, which uses a context
 * cached per (window in Arabic, base direction) and a font description cached per (size in tenths,
 * weight); both caches live until the App ends. When no font map exists, text is not drawn and
 * sizes come from estimates.
 */
#include "ui/native/app.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "proto/hex.h"
#include "ui/native/popup.h"

namespace nyro::ui::native {

Colour rgb(std::uint32_t hex) {
  // Each byte becomes a channel in 0..1 and alpha is always 1; for 0xc9f02e, red is 0xc9 / 255,
  // about 0.79.
  return Colour{static_cast<float>((hex >> 16) & 0xFF) / 255.0f,
                static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, 1.0f};
}

Palette dark_palette() {
  // The order follows Slot: BG, CARD, INPUT, BORDER, TEXT, MUTED, DIM, ACCENT, ON_ACCENT, ERROR.
  // Both palettes share the same accent and on-accent.
  return {rgb(0x0a0a0a), rgb(0x151515), rgb(0x0d0d0d), rgb(0x262626), rgb(0xf2f2ea),
          rgb(0xa9ab9f), rgb(0x5c5e55), rgb(0xc9f02e), rgb(0x0b0d05), rgb(0xff5a4f)};
}

Palette light_palette() {
  return {rgb(0xeceee3), rgb(0xfbfbf7), rgb(0xe3e5d9), rgb(0xd5d8c9), rgb(0x15170f),
          rgb(0x5d6051), rgb(0x9a9d8c), rgb(0xc9f02e), rgb(0x0b0d05), rgb(0xd9392e)};
}

std::optional<Colour> parse_accent(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // After an optional '#' is dropped, exactly six characters must remain: "c9f" and "c9f02e00"
  // give none.
  if (text.size() != 6) return std::nullopt;
  std::uint32_t v = 0;
  for (const char ch : text) {
    const int d = proto::hex_digit(ch);
    // Any character that hex_digit turns into a negative value ends the parse.
    if (d < 0) return std::nullopt;
    // The first digit ends up highest, so "c9f02e" reads as 0xc9f02e.
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return rgb(v);
}

App::App() : texts(&native::texts()) {
  font_map_ = pango_cairo_font_map_new();
  if (font_map_ != nullptr)
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(font_map_), 96.0);
  // format falls back to this description when the configured family cannot be loaded or no
  // context can be made.
  fallback_ = pango_font_description_from_string("Sans");
}

App::~App() {
  for (auto& [key, ctx] : contexts_) g_object_unref(ctx);
  for (auto& [key, desc] : formats_) pango_font_description_free(desc);
  if (fallback_ != nullptr) pango_font_description_free(fallback_);
  if (font_map_ != nullptr) g_object_unref(font_map_);
}

void App::break_fonts_for_test() {
  // After this, context returns nullptr, so layout fails and the text methods take their no-font
  // paths. The cached font descriptions are kept.
  for (auto& [key, ctx] : contexts_) g_object_unref(ctx);
  contexts_.clear();
  if (font_map_ != nullptr) g_object_unref(font_map_);
  font_map_ = nullptr;
}

std::string App::t(std::string_view key) {
  // Keys are recorded only while record is set; the lookup below still runs either way.
  if (record && !texts->has(rtl, key)) missing_keys.emplace_back(key);
  return texts->get(rtl, key);
}

std::string App::explain(std::string_view message) {
  return explain_with(message, [this](std::string_view key) { return t(key); });
}

// ---- frame

void App::begin_frame(cairo_t* cr) {
  cr_ = cr;
  // prev_hits_ must survive the frame, because focus indexes it and focused() reads it while the
  // new hits are being built.
  prev_hits_ = std::move(hits);
  hits.clear();
  placed.clear();
  drawn.clear();
  missing_keys.clear();
  modal = false;
  // Cached contexts are brought up to date with the new cairo target before any text is laid out.
  for (auto& [key, ctx] : contexts_) pango_cairo_update_context(cr_, ctx);
}

void App::end_frame() {
  cr_ = nullptr;
  // The focus names a control, not a place in the list: when rows came or went before it, it
  // follows its control (the same action, counted among equal ones) into this frame's list, and
  // is dropped when the control is gone.
  if (!focus) return;
  if (*focus >= prev_hits_.size()) {
    focus.reset();
    return;
  }
  const Act& was = prev_hits_[*focus].act;
  // For example, if focus was 5 and one earlier hit equals it, nth is 1, so focus lands on the
  // second equal action in the new list.
  std::size_t nth = 0;
  for (std::size_t i = 0; i < *focus; ++i)
    if (prev_hits_[i].act == was) ++nth;
  focus.reset();
  for (std::size_t i = 0, seen = 0; i < hits.size(); ++i) {
    if (hits[i].act == was && seen++ == nth) {
      focus = i;
      break;
    }
  }
}

R App::mirror(R r) const {
  // With w = 400, a rectangle at x = 10 and 100 wide moves to x = 290.
  if (rtl) r.x = w - r.x - r.w;
  return r;
}

void App::set_colour(Colour col) { cairo_set_source_rgba(cr_, col.r, col.g, col.b, col.a); }

void App::rounded(R r, float radius) {
  // The radius is clamped to half the shorter side, so a 40 by 20 rectangle asked for radius 30
  // gets 10 and draws as a pill.
  const double rad = std::max(0.0, std::min<double>(radius, std::min(r.w, r.h) * 0.5));
  const double x = r.x, y = r.y, w2 = r.w, h2 = r.h;
  cairo_new_sub_path(cr_);
  // Four quarter arcs clockwise from the top-right corner; a radius of 0 gives square corners.
  cairo_arc(cr_, x + w2 - rad, y + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr_, x + w2 - rad, y + h2 - rad, rad, 0, M_PI / 2);
  cairo_arc(cr_, x + rad, y + h2 - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr_, x + rad, y + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr_);
}

void App::fill(R r, Colour col, float radius) {
  // Calls outside a frame, or with an empty or negative size, draw nothing.
  if (cr_ == nullptr || r.w <= 0 || r.h <= 0) return;
  set_colour(col);
  rounded(mirror(r), radius);
  cairo_fill(cr_);
}

void App::stroke(R r, Colour col, float radius, float width) {
  if (cr_ == nullptr || r.w <= 0 || r.h <= 0) return;
  set_colour(col);
  rounded(mirror(r), radius);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

void App::circle(float cx, float cy, float radius, Colour col) {
  if (cr_ == nullptr) return;
  set_colour(col);
  cairo_new_sub_path(cr_);
  // Only the centre is mirrored, since a circle looks the same either way.
  cairo_arc(cr_, rtl ? w - cx : cx, cy, radius, 0, 2 * M_PI);
  cairo_fill(cr_);
}

void App::line(float x1, float y1, float x2, float y2, Colour col, float width) {
  if (cr_ == nullptr) return;
  set_colour(col);
  cairo_set_line_width(cr_, width);
  cairo_move_to(cr_, x1, y1);
  cairo_line_to(cr_, x2, y2);
  cairo_stroke(cr_);
}

// ---- text

PangoContext* App::context(bool rtl_eff) {
  if (font_map_ == nullptr) return nullptr;
  // The key holds the window language, which sets the context language below, and the effective
  // direction.
  const auto key = std::make_pair(rtl, rtl_eff);
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second;
  PangoContext* ctx = pango_font_map_create_context(font_map_);
  if (ctx == nullptr) return nullptr;
  pango_context_set_base_dir(ctx, rtl_eff ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  pango_context_set_language(ctx, pango_language_from_string(rtl ? "ar" : "en"));
  cairo_font_options_t* options = cairo_font_options_create();
  // Widths must not depend on the scale, or a layout would change with the screen.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(ctx, options);
  cairo_font_options_destroy(options);
  // A context made mid-frame is set up for the current target at once, as begin_frame does for the
  // cached ones.
  if (cr_ != nullptr) pango_cairo_update_context(cr_, ctx);
  contexts_.emplace(key, ctx);
  return ctx;
}

PangoFontDescription* App::format(float size, int weight) {
  // Sizes are keyed in truncated tenths, so 13.04 and 13.06 both map to 130 and share one
  // description; the clamp keeps the cast in range.
  const auto tenth = static_cast<std::uint32_t>(std::clamp(size * 10.0f, 0.0f, 4.0e9f));
  const auto key = std::make_tuple(tenth, weight);
  if (auto it = formats_.find(key); it != formats_.end()) return it->second;
  PangoFontDescription* desc = pango_font_description_from_string(font_family.c_str());
  // A family that cannot be loaded falls back to the default font; drawing goes on.
  PangoContext* ctx = context(false);
  if (desc != nullptr && ctx != nullptr) {
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    // The font is loaded only to test whether the family resolves; it is released right away.
    PangoFont* font = pango_font_map_load_font(font_map_, ctx, desc);
    if (font == nullptr) {
      pango_font_description_free(desc);
      desc = nullptr;
    } else {
      g_object_unref(font);
    }
  }
  // With no usable context, as after break_fonts_for_test, the fallback is used too.
  if (desc == nullptr) desc = pango_font_description_copy(fallback_);
  pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
  formats_.emplace(key, desc);
  return desc;
}

PangoLayout* App::layout(std::string_view s, float size, int weight, Align align, bool ltr,
                         bool wrap, float width) {
  // ltr gives a left-to-right base direction even in an Arabic window, while the alignment below
  // still follows the window.
  const bool rtl_eff = rtl && !ltr;
  PangoContext* ctx = context(rtl_eff);
  if (ctx == nullptr) return nullptr;
  PangoLayout* lay = pango_layout_new(ctx);
  if (lay == nullptr) return nullptr;
  pango_layout_set_auto_dir(lay, FALSE);  // the paragraph takes the context's direction
  pango_layout_set_font_description(lay, format(size, weight));
  pango_layout_set_text(lay, s.data(), static_cast<int>(s.size()));
  // "Start" is the right edge in an Arabic window, also for left-to-right texts.
  PangoAlignment a = PANGO_ALIGN_CENTER;
  if (align == Align::Start) a = rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  if (align == Align::End) a = rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(lay, a);
  // A width is set only when positive; measure passes 0 to get the natural width.
  if (width > 0) pango_layout_set_width(lay, static_cast<int>(width * PANGO_SCALE));
  if (wrap) {
    pango_layout_set_wrap(lay, PANGO_WRAP_WORD_CHAR);
  } else {
    // One-line texts keep line breaks from splitting them and are cut with an ellipsis only when a
    // width bounds them.
    pango_layout_set_single_paragraph_mode(lay, TRUE);
    if (width > 0) pango_layout_set_ellipsize(lay, PANGO_ELLIPSIZE_END);
  }
  return lay;
}

void App::note_text(PangoLayout* lay, std::string_view s, R at) {
  if (!record) return;
  // The rectangle is stored as drawn, after mirroring.
  DrawnText d{std::string(s), at, 0, false, false};
  if (lay != nullptr) {
    d.unknown_glyphs = pango_layout_get_unknown_glyphs_count(lay);
    d.cut = pango_layout_is_ellipsized(lay);
    PangoLayoutIter* it = pango_layout_get_iter(lay);
    do {
      PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
      // An odd bidi embedding level marks a right-to-left run.
      if (run != nullptr && (run->item->analysis.level & 1) != 0) d.rtl_run = true;
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
  }
  drawn.push_back(std::move(d));
}

void App::text(std::string_view s, R r, float size, int weight, Colour col, Align align, bool ltr) {
  if (cr_ == nullptr || s.empty()) return;
  const R m = mirror(r);
  // The layout width is the rectangle's width, so an over-long one-line text ends in an ellipsis.
  PangoLayout* lay = layout(s, size, weight, align, ltr, false, r.w);
  note_text(lay, s, m);
  if (lay == nullptr) return;
  int lw = 0, lh = 0;
  pango_layout_get_pixel_size(lay, &lw, &lh);
  cairo_save(cr_);
  cairo_rectangle(cr_, m.x, m.y, m.w, m.h);
  cairo_clip(cr_);
  set_colour(col);
  // The text is centred vertically: with m.h = 40 and lh = 18 it starts 11 below the top.
  cairo_move_to(cr_, m.x, m.y + (m.h - static_cast<float>(lh)) * 0.5f);
  pango_cairo_show_layout(cr_, lay);
  cairo_restore(cr_);
  g_object_unref(lay);
}

float App::para(std::string_view s, float x, float y, float width, float size, Colour col) {
  PangoLayout* lay = layout(s, size, 400, Align::Start, false, true, width);
  if (lay == nullptr) {
    // Without a layout the paragraph counts as one line of 1.4 times the size; size 15 gives 21.
    note_text(nullptr, s, mirror(R{x, y, width, size * 1.4f}));
    return size * 1.4f;
  }
  int lw = 0, lh = 0;
  pango_layout_get_pixel_size(lay, &lw, &lh);
  // The height is capped at 1000, here and in para_height, so both report the same height.
  const float height = std::min(static_cast<float>(lh), 1000.0f);
  const R m = mirror(R{x, y, width, height + 2});
  note_text(lay, s, m);
  if (cr_ != nullptr && !s.empty()) {
    cairo_save(cr_);
    cairo_rectangle(cr_, m.x, m.y, m.w, m.h);
    cairo_clip(cr_);
    set_colour(col);
    cairo_move_to(cr_, m.x, m.y);
    pango_cairo_show_layout(cr_, lay);
    cairo_restore(cr_);
  }
  g_object_unref(lay);
  return height;
}

float App::para_height(std::string_view s, float width, float size) {
  PangoLayout* lay = layout(s, size, 400, Align::Start, false, true, width);
  if (lay == nullptr) return size * 1.4f;
  int lw = 0, lh = 0;
  pango_layout_get_pixel_size(lay, &lw, &lh);
  g_object_unref(lay);
  return std::min(static_cast<float>(lh), 1000.0f);
}

float App::measure(std::string_view s, float size, int weight) {
  PangoLayout* lay = layout(s, size, weight, Align::Start, false, false, 0);
  // The estimate takes 0.55 of the size per byte: "abc" at size 10 gives 16.5.
  if (lay == nullptr) return size * static_cast<float>(s.size()) * 0.55f;
  PangoRectangle logical;
  pango_layout_get_extents(lay, nullptr, &logical);
  g_object_unref(lay);
  // The logical width is in pango units and is divided by PANGO_SCALE to get pixels.
  return static_cast<float>(logical.width) / PANGO_SCALE;
}

// ---- buttons and boxes

bool App::focused(const Act& act) const {
  // Focus only lights controls in keyboard mode, and it is matched against last frame's list
  // because this frame's is still being built.
  return keyboard && focus && *focus < prev_hits_.size() && prev_hits_[*focus].act == act;
}

bool App::lit(const Act& act) const { return (hover && *hover == act) || focused(act); }

void App::add_hit(R r, Act act) { hits.push_back(Hit{mirror(r), std::move(act)}); }

float App::button(float x, float y, float bw, float bh, std::string_view label, int style,
                  Act act) {
  // Tall buttons (44 or more) get size 15 with 22 padding, the others 13 with 13. With bw = 0 a
  // 13-size label 80 wide gives a button 106 wide.
  const float size = bh >= 44 ? 15.0f : 13.0f;
  const float pad = size == 15.0f ? 22.0f : 13.0f;  // each side of a label as wide as it needs
  const float label_w = measure(label, size, 700);
  const float width = bw > 0 ? bw : label_w + 2 * pad;
  const R r{x, y, width, bh};
  const bool on = lit(act);
  const float radius = bh * 0.5f;
  Colour label_colour = c(TEXT);
  // Style 0 is filled with the accent, 1 is neutral with a border, 2 uses the error colour, and
  // any other value shows muted text with a fill only while lit.
  switch (style) {
    case 0:
      fill(r, on ? c(ACCENT).alpha(0.86f) : c(ACCENT), radius);
      label_colour = c(ON_ACCENT);
      break;
    case 1:
      fill(r, on ? c(BORDER) : c(INPUT), radius);
      stroke(r, c(BORDER), radius, 1);
      label_colour = c(TEXT);
      break;
    case 2:
      fill(r, on ? c(ERROR).alpha(0.18f) : c(INPUT), radius);
      stroke(r, c(ERROR).alpha(0.45f), radius, 1);
      label_colour = c(ERROR);
      break;
    default:
      if (on) fill(r, c(INPUT), radius);
      label_colour = c(MUTED);
      break;
  }
  if (focused(act)) {
    // The focus ring sits 3 outside the button on each side, with its radius grown to match.
    const R ring{x - 3, y - 3, std::max(0.0f, width + 6), std::max(0.0f, bh + 6)};
    stroke(ring, c(ACCENT), radius + 3, 2);
  }
  // A label that fits is centred; one that must be cut starts at the padding on the reading
  // side and ends with "…" before the padding on the other.
  if (label_w <= width - 2 * pad + 0.01f)
    text(label, r, size, 700, label_colour, Align::Centre);
  else
    text(label, R{x + pad, y, std::max(0.0f, width - 2 * pad), bh}, size, 700, label_colour);
  // The hit covers the whole button, also when the label is cut.
  add_hit(r, std::move(act));
  return width;
}

void App::field(Field f, R r) {
  fill(r, c(INPUT), 12);
  const bool has_focus = focused_field && *focused_field == f;
  stroke(r, has_focus ? c(ACCENT) : c(BORDER), 12, has_focus ? 1.5f : 1.0f);
  // The edit area is inset 12 on each side and 22 high, centred: for r.h = 48 it starts 13 below
  // r.y.
  R box{r.x + 12, r.y + (r.h - 22) * 0.5f, r.w - 24, 22};
  // Boxes::place reads this already-mirrored rectangle to position the real edit widget over the
  // drawn frame.
  placement[static_cast<std::size_t>(f)] = mirror(box);
  placed.push_back(f);
  // A click anywhere on the frame, padding included, focuses the field.
  add_hit(r, Act::focus_field(f));
}

}  // namespace nyro::ui::native
