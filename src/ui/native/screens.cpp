/*
 * Draws the main screen from the controller's state JSON: notice rows at the top, then three equal
 * cards side by side (sharing, playing, and friends_card's), and a stats strip beneath them. Each
 * drawer lays out top-down by advancing a y coordinate, reading state with member, list, s, b and
 * num. Clickable parts go through app.button or app.add_hit with an Act, which the actions later
 * carry out. The small formatters (invite text, PIN split, elapsed time, link failure) are kept
 * apart from the drawing so the cards share them.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/native/notice.h"
#include "ui/native/paint.h"

namespace nyro::ui::native {

std::string shown_invite(std::string_view link) {
  if (link.starts_with("NYRO-")) return std::string(link);
  std::string out(link.substr(0, link.find('#')));
  for (std::size_t at; (at = out.find("https://")) != std::string::npos;) out.erase(at, 8);
  return out;
}

// Counts characters, not bytes, so a multibyte digit is never cut. "123456" shows as "123 456",
// and a PIN of three characters or fewer is returned unchanged. head.size() is the byte length of
// the first three characters, so the rest starts right after them.
std::string split_pin(std::string_view pin) {
  if (char_count(pin) <= 3) return std::string(pin);
  const std::string head = first_chars(pin, 3);
  return head + " " + std::string(pin.substr(head.size()));
}

// The explanation is appended only when explain_link finds one; otherwise the lead text stands
// alone.
std::string link_failure(App& app, std::string_view message) {
  const std::string lead = app.t("linkFailed");
  const std::string why = explain_link(*app.texts, app.rtl, message);
  return why.empty() ? lead : lead + " " + why;
}

// Zero, negative, NaN and infinite seconds all show as 00:00:00, and fractions are truncated. For
// example, 3725.9 becomes 3725, which gives 1 hour, 62 % 60 = 2 minutes and 5 seconds: "01:02:05".
// Hours do not wrap, and 48 bytes hold any three long long fields.
std::string hms(float seconds) {
  const long long total =
      std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  char out[48];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", total / 3600, (total / 60) % 60,
                total % 60);
  return out;
}

// Returns the y where the card's content begins: 62 below the card's top plus the wrapped
// subtitle's height as para reports it. The title box stops 20 short of the right inset to leave
// room for the status dot, which takes the accent colour while active.
float card_title(App& app, R rect, std::string_view title, std::string_view subtitle, bool active) {
  app.text(title, R{rect.x + 22, rect.y + 18, rect.w - 44 - 20, 32}, 22, 700, app.c(TEXT));
  app.circle(rect.x + rect.w - 28, rect.y + 34, 6, active ? app.c(ACCENT) : app.c(DIM));
  const float sub = app.para(subtitle, rect.x + 22, rect.y + 54, rect.w - 44, 12.5f, app.c(MUTED));
  return rect.y + 62 + sub;
}

void card_background(App& app, R rect) {
  app.fill(rect, app.c(CARD), 22);
  app.stroke(rect, app.c(BORDER), 22, 1);
}

namespace {

// style is passed straight to app.button: 0 for the leading button, 1 for the quieter one.
struct NoticeButton {
  std::string label;
  int style;
  Act act;
};

// One notice row across the content at y; moves y below it.
void notice_row(App& app, float& y, const std::string& text,
                const std::vector<NoticeButton>& buttons) {
  // Buttons are right-aligned inside the 46-high band and placed 8 apart. Each is as wide as its
  // bold label plus 26, and the text takes whatever width is left of the first button. For
  // example, buttons of 60 and 50 total 118, so the first starts at x + w - 10 - 118.
  const float x = 24, w = app.w - 48;
  app.fill(R{x, y, w, 46}, app.c(ACCENT).alpha(0.12f), 16);
  app.stroke(R{x, y, w, 46}, app.c(ACCENT).alpha(0.5f), 16, 1);
  std::vector<float> widths;
  float total = 0;
  for (const NoticeButton& b : buttons) {
    widths.push_back(app.measure(b.label, 13, 700) + 26);
    total += widths.back();
  }
  // The empty case is tested first because size() - 1 would wrap around on an empty size_t.
  total += 8 * static_cast<float>(buttons.empty() ? 0 : buttons.size() - 1);
  float bx = x + w - 10 - total;
  const float first = bx;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    app.button(bx, y + 7, widths[i], 32, buttons[i].label, buttons[i].style, buttons[i].act);
    bx += widths[i] + 8;
  }
  // Without buttons the text runs to the band's inner right edge; otherwise it stops 8 before the
  // first button.
  const float r = buttons.empty() ? x + w - 10 : first - 8;
  app.text(text, R{x + 16, y, r - x - 24, 46}, 13.5f, 600, app.c(TEXT));
  // The row is 46 high plus a gap of 10.
  y += 56;
}

// Top to bottom: the join box, or a status line with a disconnect button while playing; then any
// error, the PIN box when asked for, the scan header, and the hosts found on the network.
void play_card(App& app, const Json& state, R rect) {
  card_background(app, rect);
  const Json& play = member(state, "play");
  float y = card_title(app, rect, app.t("joinTitle"), app.t("joinSub"), b(play, "connected"));
  const float x0 = rect.x + 22, cw = rect.w - 44;
  if (!b(play, "running")) {
    app.text(app.t("joinField"), R{x0, y, cw, 18}, 12, 600, app.c(MUTED));
    y += 20;
    const std::string join = app.t("joinBtn");
    const float bw = app.measure(join, 15, 700) + 44;
    app.field(Field::JoinCode, R{x0, y, cw - bw - 10, 44});
    app.button(x0 + cw - bw, y, bw, 44, join, 0, Act::of(ActKind::Join));
    y += 54;
  } else {
    std::string status;
    // The connected line shows the stream's width, height and frame rate. Before that it says
    // whether the owner is still deciding ("waiting") or the join is in progress.
    if (b(play, "connected")) {
      status = app.t("connectedTo") + " · " + std::to_string(whole(num(play, "w"))) + "x" +
               std::to_string(whole(num(play, "h"))) + " · " +
               std::to_string(whole(num(play, "fps"))) + " fps";
    } else {
      status = app.t(b(play, "waiting") ? "waitingOwner" : "joining");
    }
    app.fill(R{x0, y, cw, 44}, app.c(ACCENT).alpha(0.12f), 14);
    app.text(status, R{x0 + 14, y, cw - 28, 44}, 13.5f, 700, app.c(TEXT));
    y += 54;
    app.button(x0, y, cw, 42, app.t("disconnect"), 2, Act::of(ActKind::StopPlay));
    y += 56;
  }
  const std::string error = s(play, "error");
  if (!error.empty()) y += app.para(app.explain(error), x0, y, cw, 12, app.c(ERROR)) + 10;
  // The PC asked for its PIN (or refused the one given): the box for it and the button the
  // explanation above names, which plays the same PC again with that PIN.
  if (!b(play, "running") && b(play, "need_pin")) {
    app.text(app.t("pinLine"), R{x0, y, cw, 18}, 12, 600, app.c(MUTED));
    y += 20;
    const std::string start = app.t("startPlay");
    const float bw = app.measure(start, 15, 700) + 44;
    constexpr float kLeast = 110;  // six digits with the box's margins
    // The box sits beside its button only when it keeps at least kLeast after the button and a 10
    // gap; a narrower card stacks them and takes 108 instead of 54.
    if (cw - bw - 10 >= kLeast) {
      app.field(Field::PlayPin, R{x0, y, cw - bw - 10, 44});
      app.button(x0 + cw - bw, y, bw, 44, start, 0, Act::of(ActKind::PlayPin));
      y += 54;
    } else {
      // Too narrow for both on one row: the box above its button.
      app.field(Field::PlayPin, R{x0, y, cw, 44});
      app.button(x0, y + 54, cw, 44, start, 0, Act::of(ActKind::PlayPin));
      y += 108;
    }
  }

  app.text(app.t("onNetwork"), R{x0, y, cw - 90, 18}, 12, 600, app.c(MUTED));
  const std::string scan = app.t(app.scanning ? "scanning" : "scan");
  const float sw = app.measure(scan, 13, 700) + 26;
  // The scan button is drawn 6 above the header's line and is 30 high.
  app.button(x0 + cw - sw, y - 6, sw, 30, scan, 1, Act::of(ActKind::Scan));
  y += 30;

  const Json& hosts = list(state, "hosts");
  if (hosts.empty()) {
    app.text(app.t("noneFound"), R{x0, y, cw, 26}, 12.5f, 500, app.c(DIM));
    return;
  }
  const float bottom = rect.y + rect.h - 12;
  int shown = 0;
  // The chevron points the way the window reads.
  const std::string join = app.t("joinBtn") + (app.rtl ? "  \u2039" : "  \u203a");
  // Shows at most five hosts, and stops sooner when the next 44-high row would pass 12 above the
  // card's bottom. Each whole row is one hit that plays that address, and it is shaded when
  // app.lit reports the action.
  for (const Json& host : hosts) {
    if (shown == 5 || y + 44 > bottom) break;
    const std::string addr = s(host, "addr");
    Act act = Act::play_found(addr);
    app.fill(R{x0, y, cw, 44}, app.lit(act) ? app.c(BORDER) : app.c(INPUT), 12);
    app.text(s(host, "name"), R{x0 + 14, y + 4, cw - 120, 20}, 13.5f, 700, app.c(TEXT),
             Align::Start, true);
    // The second line shows only the address before its first ':'.
    app.text(addr.substr(0, addr.find(':')), R{x0 + 14, y + 22, cw - 120, 16}, 11, 500,
             app.c(MUTED), Align::Start, true);
    app.text(join, R{x0 + cw - 100, y, 86, 44}, 13, 700, app.c(ACCENT), Align::End);
    app.add_hit(R{x0, y, cw, 44}, std::move(act));
    y += 50;
    ++shown;
  }
}

}  // namespace

// Content starts at 68. Only the first join request gets a notice. An available update takes the
// place of the install hint, which appears only when "installed" is the boolean false and the hint
// was not hidden, so a missing member shows nothing.
void main_screen(App& app, const Json& state) {
  float y = 68;
  const Json& host = member(state, "host");
  const Json& requests = list(host, "requests");
  if (!requests.empty()) {
    const Json& first = requests.front();
    const std::string who =
        (b(first, "net") ? std::string("🌐 ") : std::string()) + s(first, "name");
    const std::string token = s(first, "token");
    notice_row(app, y, who + " " + app.t("joinRequest"),
               {{app.t("accept"), 0, Act::guest(token, "accept")},
                {app.t("deny"), 1, Act::guest(token, "deny")}});
  }
  const Json& update = member(state, "update");
  const std::string available = s(update, "available");
  if (!available.empty()) {
    const std::string st = s(update, "state");
    if (st == "downloading") {
      notice_row(
          app, y,
          app.t("updating") + " " + std::to_string(whole(num(update, "progress") * 100)) + "%", {});
    } else if (st.starts_with("error:")) {
      notice_row(app, y, app.t("updateFailed") + " " + app.explain(st.substr(6)),
                 {{app.t("updateNow"), 0, Act::of(ActKind::Update)}});
    } else {
      std::string text = app.t("updateReady");
      // Every "{v}" in the text is replaced with the available version.
      for (std::size_t at; (at = text.find("{v}")) != std::string::npos;)
        text.replace(at, 3, available);
      notice_row(app, y, text, {{app.t("updateNow"), 0, Act::of(ActKind::Update)}});
    }
  } else {
    const Json& installed = member(state, "installed");
    if (installed.is_boolean() && !installed.get<bool>() && !app.install_hidden) {
      notice_row(app, y, app.t("installHint"),
                 {{app.t("installNow"), 0, Act::of(ActKind::Install)},
                  {app.t("later"), 1, Act::of(ActKind::InstallLater)}});
    }
  }
  const Notice note = current_notice();
  if (!note.text.empty()) {
    app.fill(R{24, y, app.w - 48, 34}, note.error ? app.c(ERROR).alpha(0.14f) : app.c(INPUT), 12);
    app.text(note.text, R{38, y, app.w - 76, 34}, 12.5f, 600,
             note.error ? app.c(ERROR) : app.c(MUTED));
    y += 44;
  }
  // The 80 taken from the width is two 24 margins plus two 16 gaps between the cards. The 172 kept
  // below the cards is a 16 gap, the 132-high strip and a 24 bottom margin, and cards are never
  // shorter than 320. For example, with h = 800 and y = 68 the cards are 560 high.
  const float cw3 = (app.w - 80) / 3;
  const float hc = std::max(app.h - y - 172, 320.0f);
  share_card(app, state, R{24, y, cw3, hc});
  play_card(app, state, R{24 + (cw3 + 16), y, cw3, hc});
  friends_card(app, state, R{24 + 2 * (cw3 + 16), y, cw3, hc});
  stats_strip(app, state, R{24, y + hc + 16, app.w - 48, 132});
}

// The subtitle reads off, on and waiting, or on with the guest count. The error, window picker,
// invite, PIN and guest rows then stack below the start/stop button.
void share_card(App& app, const Json& state, R rect) {
  card_background(app, rect);
  const Json& host = member(state, "host");
  const bool running = b(host, "running");
  const Json& guests = list(host, "guests");
  std::string subtitle;
  if (!running)
    subtitle = app.t("shareOff");
  else if (guests.empty())
    subtitle = app.t("shareOn") + " · " + app.t("shareWaiting");
  else
    subtitle =
        app.t("shareOn") + " · " + std::to_string(guests.size()) + " " + app.t("sharePlaying");
  const float t = card_title(app, rect, app.t("shareTitle"), subtitle, running);
  const float xi = rect.x + 22, wi = rect.w - 44;

  app.button(xi, t, wi, 46, app.t(running ? "shareStop" : "shareStart"), running ? 1 : 0,
             Act::of(ActKind::Sharing));
  // Why the host ended, under its button; the rows below move down to make room.
  float u = t;
  // The error is drawn 54 below the button's top, and u moves everything after it down by the
  // paragraph's height plus 8.
  if (const std::string error = s(host, "error"); !error.empty())
    u += app.para(app.explain(error), xi, t + 54, wi, 12, app.c(ERROR)) + 8;

  app.text(app.t("sharing"), R{xi, u + 60, wi, 18}, 12, 600, app.c(MUTED));
  const Json& settings = member(state, "settings");
  const std::string exe = s(settings, "share_exe");
  const std::string title = s(settings, "share_title");
  // No window executable means the whole screen; otherwise the window title, cut to 40 characters,
  // or the executable's name when there is no title.
  const std::string name = exe.empty()     ? app.t("whole")
                           : title.empty() ? exe
                                           : first_chars(title, 40);
  // The picker is drawn by hand rather than with app.button so it can show a focus ring: a 2-wide
  // accent stroke when focused, and 1 wide otherwise.
  const Act picker = Act::of(ActKind::ShareWindow);
  const R pick{xi, u + 80, wi, 36};
  app.fill(pick, app.lit(picker) ? app.c(BORDER) : app.c(INPUT), 12);
  app.stroke(pick, app.focused(picker) ? app.c(ACCENT) : app.c(BORDER), 12,
             app.focused(picker) ? 2.0f : 1.0f);
  app.text("▾  " + name, R{xi + 12, u + 80, wi - 24, 36}, 13, 600, app.c(TEXT));
  app.add_hit(pick, picker);

  float y = u + 80;
  app.text(app.t("inviteTitle"), R{xi, y + 48, wi, 18}, 12, 600, app.c(MUTED));
  y += 68;
  const std::string link = s(host, "link");
  if (!link.empty()) {
    app.fill(R{xi, y, wi, 40}, app.c(INPUT), 12);
    app.stroke(R{xi, y, wi, 40}, app.c(BORDER), 12, 1);
    app.text(shown_invite(link), R{xi + 12, y, wi - 24, 40}, 14, 700, app.c(TEXT), Align::Start,
             true);
    y += 48;
    float bx = xi;
    // Each call here passes width 0 and uses the returned width plus 8 to place the next button.
    bx += app.button(bx, y, 0, 32, app.t("copyCode"), 0, Act::of(ActKind::CopyCode)) + 8;
    bx += app.button(bx, y, 0, 32, app.t("linkNew"), 1, Act::of(ActKind::LinkNew)) + 8;
    app.button(bx, y, 0, 32, app.t("linkStop"), 2, Act::of(ActKind::LinkStop));
  } else if (s(host, "link_state") == "starting") {
    app.text(app.t("linkStarting"), R{xi, y, wi, 32}, 13, 600, app.c(TEXT));
  } else {
    app.button(xi, y, 0, 32, app.t("linkMake"), 1, Act::of(ActKind::LinkMake));
    // A link that could not be made says why under the button, until the next attempt.
    const std::string link_state = s(host, "link_state");
    // The error text follows the 6-character "error:" prefix.
    if (link_state.starts_with("error:"))
      y += app.para(link_failure(app, link_state.substr(6)), xi, y + 40, wi, 12, app.c(ERROR)) + 6;
  }
  y += 42;

  const std::string pin = s(host, "pin");
  // The PIN shows only while sharing runs and the host reports one.
  if (running && !pin.empty()) {
    const std::string label = app.t("pinLine") + ": ";
    const float lw = app.measure(label, 12, 600) + 4;
    app.text(label, R{xi, y, lw, 22}, 12, 600, app.c(MUTED));
    // Isolated left to right, so an Arabic line does not swap the two groups of digits.
    app.text("\u2066" + split_pin(pin) + "\u2069", R{xi + lw + 6, y, 90, 22}, 13, 800, app.c(TEXT),
             Align::Start, true);
    y += 30;
  }
  app.text(app.t("players") + "  " + std::to_string(guests.size()) + "/4", R{xi, y, wi, 18}, 12,
           600, app.c(MUTED));
  y += 22;
  if (guests.empty()) {
    app.text(app.t("nobody"), R{xi, y, wi, 26}, 12.5f, 500, app.c(TEXT));
    return;
  }
  const float bottom = rect.y + rect.h - 12;
  const std::string kick = app.t("kick");
  const std::string kbm = "⌨ " + app.t("kbm");
  // A guest's row is skipped, along with every one after it, once a 40-high row would pass the
  // card's bottom margin. The keyboard button shows style 0 while keyboard and mouse are allowed
  // (only when "kbm" is the boolean true), and its action asks for the opposite.
  for (const Json& guest : guests) {
    if (y + 40 > bottom) break;
    const std::string token = s(guest, "token");
    app.fill(R{xi, y, wi, 40}, app.c(INPUT), 12);
    const float kw = app.measure(kick, 13, 700) + 26;
    app.button(xi + wi - 6 - kw, y + 5, kw, 30, kick, 2, Act::guest(token, "kick"));
    const Json& k = member(guest, "kbm");
    const bool allowed = k.is_boolean() && k.get<bool>();
    const float mw = app.measure(kbm, 13, 700) + 26;
    app.button(xi + wi - 6 - kw - 6 - mw, y + 5, mw, 30, kbm, allowed ? 0 : 1,
               Act::guest_keyboard(token, !allowed));
    // The 30 is the 12 left padding, the 6 gaps before each button and the 6 at the right edge.
    const float room = wi - kw - mw - 30;
    app.text((b(guest, "net") ? std::string("🌐 ") : std::string()) + s(guest, "name"),
             R{xi + 12, y + 3, room, 20}, 13, 700, app.c(TEXT));
    app.text(app.t(b(guest, "owner") ? "owner" : "guest"), R{xi + 12, y + 20, room, 16}, 11, 500,
             app.c(MUTED));
    y += 46;
  }
}

// Draws nothing for fewer than two samples. The scale's peak is taken over every sample, not only
// those drawn, never drops below 1, and ignores NaN. Only the last 30 samples are plotted, and a
// NaN sample sits on the baseline.
void sparkline(App& app, const std::vector<float>& samples, R area) {
  const std::size_t n = samples.size();
  if (n < 2) return;
  float peak = 1.0f;
  for (const float v : samples)
    if (!std::isnan(v)) peak = std::max(peak, v);
  const std::size_t m = std::min<std::size_t>(n, 30);
  const std::size_t start = n - m;
  auto point = [&](std::size_t k) {
    // m is at least 2 here, so the step never divides by zero. A right-to-left window mirrors x,
    // since lines are drawn in window coordinates.
    float x = area.x + static_cast<float>(k) * area.w / static_cast<float>(m - 1);
    if (app.rtl) x = app.w - x;
    const float v = samples[start + k];
    const float frac = std::isnan(v) ? 0.0f : std::clamp(v / peak, 0.0f, 1.0f);
    return std::make_pair(x, area.y + area.h - frac * area.h);
  };
  for (std::size_t k = 0; k + 1 < m; ++k) {
    const auto [x1, y1] = point(k);
    const auto [x2, y2] = point(k + 1);
    app.line(x1, y1, x2, y2, app.c(ACCENT), 2);
  }
}

// A connected player's figures take precedence over the host's, and the host counts only when it
// has a client. Otherwise every tile shows a dash and the session shows zero. Latency comes only
// from play; the -1 left for the host case shows as a dash.
void stats_strip(App& app, const Json& state, R rect) {
  card_background(app, rect);
  const Json& play = member(state, "play");
  const Json& host = member(state, "host");
  bool live = true;
  float fps = 0, latency = -1, mbps = 0, elapsed = 0;
  int w = 0, h = 0;
  if (b(play, "connected")) {
    fps = num(play, "now_fps");
    latency = num(play, "latency");
    mbps = num(play, "mbps");
    w = whole(num(play, "w"));
    h = whole(num(play, "h"));
    elapsed = num(play, "elapsed");
  } else if (!s(host, "client").empty()) {
    fps = num(host, "out_fps");
    mbps = num(host, "mbps");
    w = whole(num(host, "w"));
    h = whole(num(host, "h"));
    elapsed = num(host, "elapsed");
  } else {
    live = false;
  }
  auto fixed = [](float v, int decimals) {
    char out[64];
    std::snprintf(out, sizeof out, "%.*f", decimals, static_cast<double>(v));
    return std::string(out);
  };
  const std::string dash = "—";
  struct Tile {
    std::string_view label;
    std::string value, unit;
    const std::vector<float>* history;
  };
  // Only the frames and speed tiles carry a history for a sparkline.
  const Tile tiles[5] = {
      {"frames", live ? fixed(fps, 0) : dash, "fps", &app.fps_history},
      {"gLat", live && latency >= 0 ? fixed(latency, 1) : dash, "ms", nullptr},
      {"speed", live ? fixed(mbps, 1) : dash, "Mbps", &app.mbps_history},
      {"resolution", live ? std::to_string(w) + "x" + std::to_string(h) : dash, "", nullptr},
      {"session", live ? hms(elapsed) : "00:00:00", "", nullptr},
  };
  const float ys = rect.y;
  // Tiles start at 46, the strip's 24 margin plus a 22 inset, and share the width left after both
  // margins and insets.
  const float tw = (app.w - 48 - 44) / 5;
  for (int i = 0; i < 5; ++i) {
    const Tile& tile = tiles[i];
    const float tx = 46 + static_cast<float>(i) * tw;
    app.text(app.t(tile.label), R{tx, ys + 16, tw - 12, 18}, 12, 600, app.c(MUTED));
    const float vw = app.measure(tile.value, 30, 700);
    // The value box is clipped to its tile, while the unit is placed 8 past the value's measured
    // width.
    app.text(tile.value, R{tx, ys + 40, std::min(vw + 6, tw - 12), 44}, 30, 700,
             live ? app.c(TEXT) : app.c(DIM), Align::Start, true);
    if (!tile.unit.empty())
      app.text(tile.unit, R{tx + vw + 8, ys + 54, 60, 24}, 12, 600, app.c(MUTED), Align::Start,
               true);
    // A sparkline needs the strip to be live and at least two samples; it is 26 high and sits 92
    // below the strip's top.
    if (live && tile.history != nullptr && tile.history->size() >= 2)
      sparkline(app, *tile.history, R{tx, ys + 92, tw - 24, 26});
  }
}

}  // namespace nyro::ui::native
