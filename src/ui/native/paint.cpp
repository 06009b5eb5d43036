/*
 * Paints one frame with cairo in device-independent pixels. paint starts the frame, reads the
 * settings from a copy of the app's last state to pick direction, palette and accent, clears to
 * the background, then draws the header, the view chosen by app.view, at most one dialog and the
 * popup, in that order. While drawing, the helpers register hits (a rectangle with its Act) and
 * placed edit fields. settings_view and dialog then cut those lists down to what can really be
 * reached, and focus and clicks work from what is left. render wraps paint in a new image surface
 * of a given size and scale.
 */
#include "ui/native/paint.h"

#include <algorithm>
#include <array>

#include "ui/native/popup.h"
#include "ui/native/rows.h"

namespace nyro::ui::native {
namespace {

// The nine accent swatches in the order they are drawn. Each string is parsed for the swatch
// colour and also stored as the accent setting when picked, so the setting's value is compared
// with these strings directly.
constexpr std::array<std::string_view, 9> ACCENTS = {
    "c9f02e", "2be2f2", "4f8cff", "a78bfa", "ff5fa2", "ff5a4f", "ff9a3c", "ffd23c", "3cf29a"};

// Fills all of app.logo's polygons as one path in the accent colour. Their points are fractions of
// the box returned by app.mirror: a point (0.5, 0.5) lands at the box's centre. Nothing is drawn
// when the frame has no cairo context or there are no polygons.
void draw_logo(App& app, R box) {
  cairo_t* cr = app.cairo();
  if (cr == nullptr || app.logo.empty()) return;
  const R m = app.mirror(box);
  const Colour a = app.c(ACCENT);
  cairo_set_source_rgba(cr, a.r, a.g, a.b, a.a);
  // With even-odd filling, overlapping polygons cut holes. The rule is set back to winding after
  // the fill so later fills are not affected.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (const Polygon& poly : app.logo) {
    bool first = true;
    for (const auto& [px, py] : poly) {
      const double x = m.x + px * m.w, y = m.y + py * m.h;
      if (first)
        cairo_move_to(cr, x, y);
      else
        cairo_line_to(cr, x, y);
      first = false;
    }
    cairo_close_path(cr);
  }
  // One fill after every polygon is added, so the even-odd rule works across all of them together.
  cairo_fill(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

// Lays the header out from the right edge: the settings button 24 DIPs in, the account button 10
// DIPs to its left, and the PC's name in whatever space is left after the title.
void header(App& app, const Json& state) {
  draw_logo(app, R{24, 18, 34.2f, 30});
  const float tw = app.measure("NYRO", 22, 800);
  app.text("NYRO", R{68, 18, tw + 4, 30}, 22, 800, app.c(TEXT), Align::Start, true);
  const Json& cloud = member(state, "cloud");
  const std::string status = s(cloud, "status");
  const bool on = status == "on";

  // Settings button at the end, the account button before it; the PC's name takes what is left.
  const std::string settings_label = app.t(app.view == 2 ? "back" : "settings");
  // The button is its label's width plus 26 of padding. With w = 800 and a label 60 wide: sw = 86
  // and sx = 690.
  const float sw = app.measure(settings_label, 13, 700) + 26;
  const float sx = app.w - 24 - sw;
  // In the settings view (2) the button reads "back" and leads to view 0; in any other view it
  // opens view 2.
  app.button(sx, 16, sw, 36, settings_label, 1, Act::view(app.view == 2 ? 0 : 2));

  const Json& view = member(cloud, "view");
  std::string label;
  float aw;
  // Signed in, the label is the user's name. Otherwise it is the sign-in text after two spaces,
  // with 20 extra DIPs of width that leave room for the status dot drawn at ax + 20.
  if (on) {
    label = s(view, "user");
    aw = app.measure(label, 13, 700) + 26;
  } else {
    label = "  " + app.t("signIn");
    aw = app.measure(label, 13, 700) + 46;
  }
  const float ax = sx - 10 - aw;
  // Style 1 when signed in, 0 when not. The button toggles between the account view (1) and the
  // main view.
  app.button(ax, 16, aw, 36, label, on ? 1 : 0, Act::view(app.view == 1 ? 0 : 1));
  if (!on) {
    // The dot tells the account service's state: red when unreachable.
    const Colour dot = status == "offline" ? app.c(ERROR) : app.c(ON_ACCENT).alpha(0.7f);
    app.circle(ax + 20, 34, 4, dot);
  }
  // The badge counts incoming requests plus pending approvals. It is drawn as a circle of radius 9
  // centred 4 DIPs inside the account button's end, at y 18.
  const std::size_t badge = list(view, "incoming").size() + list(view, "approvals").size();
  if (badge > 0) {
    const float cx = ax + aw - 4, cy = 18;
    app.circle(cx, cy, 9, app.c(ERROR));
    app.text(std::to_string(badge), R{cx - 9, cy - 9, 18, 18}, 11, 800, rgb(0xffffff),
             Align::Centre, true);
  }

  // The name starts 14 DIPs after the title, which begins at 68. It may run up to 16 DIPs before
  // the account button and is left out when that space is 20 or less. Example: tw = 70 gives nx =
  // 152; ax = 500 gives room = 332.
  const float nx = 68 + tw + 14;
  const float room = ax - 16 - nx;
  if (room > 20)
    app.text(s(member(state, "self"), "name"), R{nx, 24, room, 22}, 13, 500, app.c(MUTED),
             Align::Start, true);
}

// ---- settings

struct RowFrame {
  float x, y, w, h;
};

// A pill whose corner radius is half its height. When on, it is filled with the accent, slightly
// transparent while lit. When off, it is filled with the input colour and given a border. The
// focus ring sits 3 DIPs outside the pill.
void toggle_control(App& app, R r, bool on, std::string_view key) {
  const Act act = Act::toggle(key);
  const bool lit = app.lit(act);
  if (on) {
    app.fill(r, lit ? app.c(ACCENT).alpha(0.86f) : app.c(ACCENT), r.h / 2);
  } else {
    app.fill(r, lit ? app.c(BORDER) : app.c(INPUT), r.h / 2);
    app.stroke(r, app.c(BORDER), r.h / 2, 1);
  }
  if (app.focused(act))
    app.stroke(R{r.x - 3, r.y - 3, r.w + 6, r.h + 6}, app.c(ACCENT), r.h / 2 + 3, 2);
  // For a 60x30 pill the knob's radius is 11. Its centre is at x + 15 when off and x + 45 when on.
  const float knob = r.h / 2 - 4;
  const float cx = on ? r.x + r.w - 4 - knob : r.x + 4 + knob;
  app.circle(cx, r.y + r.h / 2, knob, on ? app.c(ON_ACCENT) : app.c(MUTED));
  app.add_hit(r, act);
}

// Shows the label of the choice matching value, or the raw value when no choice matches. A label
// starting with '@' is a text key: the '@' is dropped and the rest is translated.
void choice_control(App& app, R r, const Row& row, const std::string& value) {
  std::string shown = value;
  for (const Choice& option : row.choices) {
    if (option.first == value) {
      shown = option.second.starts_with('@') ? app.t(option.second.substr(1))
                                             : std::string(option.second);
      break;
    }
  }
  const Act act = Act::choose(row.key);
  app.fill(r, app.lit(act) ? app.c(BORDER) : app.c(INPUT), 12);
  // Focus draws the outline in the accent colour at width 2 instead of the border colour at width
  // 1.
  app.stroke(r, app.focused(act) ? app.c(ACCENT) : app.c(BORDER), 12,
             app.focused(act) ? 2.0f : 1.0f);
  app.text("▾  " + shown, R{r.x + 12, r.y, r.w - 24, r.h}, 13, 600, app.c(TEXT));
  app.add_hit(r, act);
}

// Each swatch takes a 34-DIP cell, so nine swatches fill the 306 DIPs the row reserves.
void accent_control(App& app, R r, const std::string& value) {
  for (std::size_t i = 0; i < ACCENTS.size(); ++i) {
    const float x = r.x + static_cast<float>(i) * 34;
    const float cy = r.y + r.h / 2;
    const Colour colour = *parse_accent(ACCENTS[i]);
    const Act act = Act::set_value(std::string(ACCENTS[i]), "accent");
    // The selected or lit swatch gets a ring of radius 17 in the text colour. The selected swatch
    // then shrinks to radius 14 inside it; the others are drawn at 15.
    if (ACCENTS[i] == value || app.lit(act)) app.circle(x + 17, cy, 17, app.c(TEXT));
    app.circle(x + 17, cy, ACCENTS[i] == value ? 14.0f : 15.0f, colour);
    app.add_hit(R{x, cy - 17, 34, 34}, act);
  }
}

// Draws a heading, then a 44-high card for each paired device every 50 DIPs, and returns the y
// below the last one. Example: starting at y 100 with two devices, cards sit at 128 and 178 and it
// returns 228. With no devices it draws a message and returns y + 30.
float paired_rows(App& app, const Json& state, float x, float y, float w) {
  app.text(app.t("paired"), R{x, y, w, 20}, 13, 700, app.c(MUTED));
  y += 28;
  const Json& paired = list(state, "paired");
  if (paired.empty()) {
    app.text(app.t("noPaired"), R{x, y, w, 22}, 12.5f, 500, app.c(MUTED));
    return y + 30;
  }
  for (const Json& device : paired) {
    app.fill(R{x, y, w, 44}, app.c(INPUT), 12);
    const std::string id = s(device, "id");
    const std::string ip = s(device, "ip");
    app.text(app.t("device") + " " + id, R{x + 12, y + 3, w - 140, 20}, 13, 700, app.c(TEXT));
    if (!ip.empty())
      app.text(ip, R{x + 12, y + 22, w - 140, 18}, 11, 500, app.c(MUTED), Align::Start, true);
    // The unpair button is right-aligned, 7 DIPs in from the card's edge, and vertically centred
    // in the 44-high card.
    app.button(x + w - 110 - 7, y + 7, 110, 30, app.t("unpair"), 2, Act::unpair(id));
    y += 50;
  }
  return y;
}

}  // namespace

void settings_view(App& app, const Json& state) {
  // The content column is at most 720 wide, keeps a 24-DIP margin on each side, and is centred.
  const float cw = std::min(app.w - 48, 720.0f);
  const float x0 = (app.w - cw) / 2;
  app.text(app.t("settings"), R{x0, 76, cw, 36}, 26, 700, app.c(TEXT));
  static constexpr std::array<std::string_view, 4> TABS = {"tabLook", "tabPad", "tabStream",
                                                           "tabDevices"};
  float tx = x0;
  // A tab number above 3 highlights the last tab. rows() still gets app.tab as it is.
  const unsigned selected = app.tab > 3 ? 3 : app.tab;
  for (unsigned i = 0; i < TABS.size(); ++i)
    tx += app.button(tx, 126, 0, 34, app.t(TABS[i]), i == selected ? 0 : 1, Act::tab(i)) + 8;

  // The rows scroll inside the band below the tabs; what lies outside it takes no clicks.
  const float top = 176;
  // The band runs from y 176 to the bottom. Scrolling is clamped to the maximum computed at the
  // end of the previous call of this function.
  const float band_h = std::max(0.0f, app.h - top);
  app.settings_scroll = std::clamp(app.settings_scroll, 0.0f, app.settings_scroll_max);
  // These sizes mark where this view's hits and fields begin, so the pruning below keeps the
  // header's hits untouched.
  const std::size_t first_hit = app.hits.size();
  const std::size_t first_field = app.placed.size();
  // The clip keeps rows scrolled above the band from being drawn over the tabs and header.
  cairo_t* cr = app.cairo();
  if (cr != nullptr) {
    cairo_save(cr);
    cairo_rectangle(cr, 0, top, app.w, band_h);
    cairo_clip(cr);
  }

  const Json& settings = member(state, "settings");
  float y = top + 8 - app.settings_scroll;
  for (const Row& row : rows(app.tab)) {
    if (row.kind == RowKind::Paired) {
      y = paired_rows(app, state, x0 + 4, y + 6, cw - 8) + 8;
      continue;
    }
    // The width reserved for each kind of control. Short key fields take 70 and other text fields
    // 240. Any other kind is drawn as a 120-wide button.
    float control_w = 0;
    switch (row.kind) {
      case RowKind::Toggle:
        control_w = 60;
        break;
      case RowKind::Choice:
        control_w = 200;
        break;
      case RowKind::Text:
        control_w = (row.field == Field::KeyQuit || row.field == Field::KeyFull ||
                     row.field == Field::KeyMouse)
                        ? 70.0f
                        : 240.0f;
        break;
      case RowKind::Accent:
        control_w = 306;
        break;
      default:
        control_w = 120;
        break;
    }
    // An accent row always uses the "accent" and "accentD" texts, whatever the row's own label and
    // description are.
    const std::string_view label = row.kind == RowKind::Accent ? "accent" : row.label;
    const std::string_view desc = row.kind == RowKind::Accent ? "accentD" : row.desc;
    // The text column is what remains after 16 DIPs of padding on each side, the control and a
    // 16-DIP gap. With cw = 720 and a toggle: room = 720 - 32 - 60 - 16 = 612.
    const float room = cw - 32 - control_w - 16;
    // The description's height decides the row's, so it is measured before the box is drawn.
    const std::string desc_text = desc.empty() ? std::string() : app.t(desc);
    const float desc_h = desc.empty() ? 0.0f : app.para_height(desc_text, room, 12);
    // A description 30 high gives a row of 64, with its control centred at y + 32. Rows are never
    // shorter than 58.
    const float row_h = std::max(desc_h + 34, 58.0f);
    app.fill(R{x0, y, cw, row_h}, app.c(CARD), 16);
    app.stroke(R{x0, y, cw, row_h}, app.c(BORDER), 16, 1);
    // Without a description the label is centred vertically; with one, it sits 7 DIPs from the top
    // and the paragraph starts at 29.
    const float label_y = desc.empty() ? y + (row_h - 22) / 2 : y + 7;
    app.text(app.t(label), R{x0 + 16, label_y, room, 22}, 14, 700, app.c(TEXT));
    if (!desc.empty()) app.para(desc_text, x0 + 16, y + 29, room, 12, app.c(MUTED));
    // Controls are right-aligned with 16 DIPs of padding and centred vertically in the row.
    const float cx = x0 + cw - 16 - control_w;
    const float cy = y + row_h / 2;
    const std::string value = s(settings, row.key);
    switch (row.kind) {
      case RowKind::Toggle:
        toggle_control(app, R{cx, cy - 15, 60, 30}, value == "1", row.key);
        break;
      case RowKind::Choice:
        choice_control(app, R{cx, cy - 18, 200, 36}, row, choice_value(settings, row.key));
        break;
      case RowKind::Text:
        app.field(row.field, R{cx, cy - 19, control_w, 38});
        break;
      case RowKind::Accent:
        accent_control(app, R{cx, cy - 17, 306, 34}, s(settings, "accent"));
        break;
      default:
        // Any other row kind is a button labelled by the row's own label and carrying the row's
        // act.
        app.button(cx, cy - 17, 120, 34, app.t(row.label), 1, row.act);
        break;
    }
    y += row_h + 8;
  }
  // Tabs 3 and above end with the version line. Adding to y here lets the scroll range include it.
  if (app.tab >= 3) {
    app.text("NYRO " + s(member(state, "update"), "current"), R{x0 + 4, y + 4, cw, 20}, 12, 500,
             app.c(DIM), Align::Start, true);
    y += 28;
  }
  if (cr != nullptr) cairo_restore(cr);

  // content_end is the unscrolled bottom of the rows. The maximum scroll leaves a 24-DIP margin at
  // the bottom and never goes below 0. Example: h = 600, rows ending at 700 with no scroll give a
  // maximum of 124.
  const float content_end = y + app.settings_scroll;
  app.settings_scroll_max = std::max(0.0f, content_end + 24 - app.h);
  // Only what is wholly inside the band can be clicked, focused or typed into.
  auto inside = [&](const R& r) { return r.y >= top && r.y + r.h <= app.h; };
  // Hits made before this view are kept as they are. A control only partly inside the band loses
  // its hit.
  std::vector<Hit> kept(app.hits.begin(), app.hits.begin() + static_cast<long>(first_hit));
  for (std::size_t i = first_hit; i < app.hits.size(); ++i)
    if (inside(app.hits[i].r)) kept.push_back(std::move(app.hits[i]));
  app.hits = std::move(kept);
  std::vector<Field> fields(app.placed.begin(),
                            app.placed.begin() + static_cast<long>(first_field));
  for (std::size_t i = first_field; i < app.placed.size(); ++i) {
    // Edit fields must also keep an 8-DIP margin above and below inside the band. placement is
    // indexed by the field's number.
    const R& p = app.placement[static_cast<std::size_t>(app.placed[i])];
    if (p.y - 8 >= top && p.y + p.h + 8 <= app.h) fields.push_back(app.placed[i]);
  }
  app.placed = std::move(fields);
}

namespace {

// A button for dialog(); style is passed straight to app.button.
struct DialogButton {
  std::string label;
  int style;
  Act act;
};

// A dialog over a veil: title, highlighted value, paragraph, a row of buttons. It takes every
// click and focus: the hits and edit boxes drawn under it are dropped.
void dialog(App& app, const std::string& title, const std::string& value,
            const std::string& paragraph, const std::vector<DialogButton>& buttons) {
  app.hits.clear();
  app.placed.clear();
  app.modal = true;
  app.fill(R{0, 0, app.w, app.h}, rgb(0x000000).alpha(0.6f), 0);
  // The dialog is at most 460 wide and keeps 20 DIPs free on each side of a narrow window.
  const float dw = std::min(app.w - 40, 460.0f);
  const float inner = dw - 48;
  const float para_h = app.para_height(paragraph, inner, 12.5f);
  // The height adds up the steps below: top padding 24, title 30 + 12, value box 48 + 14, the
  // paragraph + 20, buttons 44, bottom padding 24.
  const float dh = 24 + 30 + 12 + 48 + 14 + para_h + 20 + 44 + 24;
  const float x = (app.w - dw) / 2;
  // Centred vertically, but never less than 20 DIPs from the top when the dialog is taller than
  // the window.
  const float y = std::max(20.0f, (app.h - dh) / 2);
  app.fill(R{x, y, dw, dh}, app.c(CARD), 22);
  app.stroke(R{x, y, dw, dh}, app.c(BORDER), 22, 1);
  float cy = y + 24;
  app.text(title, R{x + 24, cy, inner, 30}, 20, 700, app.c(TEXT));
  cy += 42;
  app.fill(R{x + 24, cy, inner, 48}, app.c(INPUT), 12);
  app.text(value, R{x + 36, cy, inner - 24, 48}, 16, 800, app.c(ACCENT), Align::Centre, true);
  cy += 62;
  app.para(paragraph, x + 24, cy, inner, 12.5f, app.c(MUTED));
  cy += para_h + 20;
  const float n = static_cast<float>(buttons.size());
  // The buttons share the inner width equally, with 10-DIP gaps. With inner = 412 and three
  // buttons, each is (412 - 20) / 3, about 130.7 wide.
  const float bw = (inner - 10 * (n - 1)) / n;
  float bx = x + 24;
  for (const DialogButton& b : buttons) {
    app.button(bx, cy, bw, 44, b.label, b.style, b.act);
    bx += bw + 10;
  }
}

// Draws the first of the three dialogs that applies; each branch returns, so at most one appears.
void dialogs(App& app, const Json& state) {
  const Json& cloud = member(state, "cloud");
  // A device waiting for approval first (it waits on the other device), then the recovery
  // code (shown once), then an invite offer.
  const Json& approvals = list(member(cloud, "view"), "approvals");
  if (!approvals.empty()) {
    const Json& first = approvals.front();
    const std::string id = s(first, "id");
    dialog(app, app.t("approveTitle"), s(first, "name"), app.t("approveText"),
           {{app.t("approveAlways"), 0, Act::approve(id, "always")},
            {app.t("approveOnce"), 1, Act::approve(id, "once")},
            {app.t("approveDeny"), 2, Act::approve(id, "deny")}});
    return;
  }
  const std::string recovery = s(cloud, "recovery");
  if (!recovery.empty()) {
    dialog(app, app.t("recoveryTitle"), recovery, app.t("recoveryText"),
           {{app.t("copy"), 1, Act::of(ActKind::CopyCode)},
            {app.t("savedIt"), 0, Act::of(ActKind::RecoverySeen)}});
    return;
  }
  const std::string offer = s(state, "offer");
  if (!offer.empty()) {
    // The offer is shown through shown_invite, so the part of a link after its "#" never appears.
    dialog(app, app.t("offerTitle"), shown_invite(offer), app.t("offerText"),
           {{app.t("offerJoin"), 0, Act::offer(true)}, {app.t("offerNo"), 1, Act::offer(false)}});
  }
}

}  // namespace

void paint(App& app, cairo_t* cr) {
  app.begin_frame(cr);
  // The frame reads a copy of the last state; the helpers below take references into this copy.
  const Json state = app.last_json;
  const Json& settings = member(state, "settings");
  // Right-to-left for any language setting other than "en".
  app.rtl = s(settings, "lang") != "en";
  app.palette = s(settings, "theme") == "light" ? light_palette() : dark_palette();
  // The accent comes from the setting, with a fixed colour when the setting does not parse.
  app.palette[ACCENT] = parse_accent(s(settings, "accent")).value_or(rgb(0xc9f02e));

  // Without a context only the background is skipped. Layout still runs, so hits and fields are
  // still registered.
  if (cr != nullptr) {
    const Colour bg = app.c(BG);
    cairo_set_source_rgba(cr, bg.r, bg.g, bg.b, 1);
    cairo_paint(cr);
  }
  header(app, state);
  // Views 0 and 1 are the main and account screens; any other value draws settings.
  if (app.view == 0)
    main_screen(app, state);
  else if (app.view == 1)
    account_screen(app, state);
  else
    settings_view(app, state);
  // Dialogs come after the view so they cover it and drop its hits. The popup comes last, so it
  // lies on top of everything.
  dialogs(app, state);
  draw_popup(app);
  app.end_frame();
}

}  // namespace nyro::ui::native

namespace nyro::ui::native {

// Stores the size and scale on app before painting. Pixel sizes are truncated and at least 1: w =
// 801.3 at scale 1.25 gives 1001. The surface is RGB24, without alpha. cairo_scale lets paint work
// in DIPs. The context is destroyed and the surface flushed before the surface is returned.
cairo_surface_t* render(App& app, float w, float h, float scale) {
  app.w = w;
  app.h = h;
  app.scale = scale;
  const int pw = std::max(1, static_cast<int>(w * scale));
  const int ph = std::max(1, static_cast<int>(h * scale));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  paint(app, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace nyro::ui::native
