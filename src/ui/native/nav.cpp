/*
 * Moves the keyboard focus among the frame's hit areas, by arrow direction or in Tab order, and
 * turns gamepad readings into focus moves, popup steps and actions. pad_poll keeps the held
 * buttons and repeat time in PadTiming, so each poll must be given the same PadTiming.
 */
#include "ui/native/nav.h"

#include <cmath>

#include "ui/native/popup.h"

namespace nyro::ui::native {

// Picks the hit whose center lies more than 4 px in direction d with the lowest score along +
// across × weight. Moving Right from a center at (100,50), a hit at (200,50) scores 100 and beats
// one at (150,80), which scores 50 + 30×3 = 140; sideways moves punish drift, vertical ones barely
// do. With no candidate the focus stays.
std::optional<std::size_t> step_focus(const std::vector<Hit>& hits,
                                      std::optional<std::size_t> focus, Dir d) {
  if (hits.empty()) return std::nullopt;
  // No focus, or an index past the current hits, starts again at the first hit.
  if (!focus || *focus >= hits.size()) return 0;
  const R& f = hits[*focus].r;
  const float cx = f.x + f.w * 0.5f, cy = f.y + f.h * 0.5f;
  std::optional<std::size_t> best;
  float best_score = 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i == *focus) continue;
    const R& r = hits[i].r;
    const float px = r.x + r.w * 0.5f, py = r.y + r.h * 0.5f;
    float along = 0, across = 0, weight = 0;
    switch (d) {
      case Dir::Left:
        along = cx - px, across = std::fabs(py - cy), weight = 3;
        break;
      case Dir::Right:
        along = px - cx, across = std::fabs(py - cy), weight = 3;
        break;
      case Dir::Up:
        along = cy - py, across = std::fabs(px - cx), weight = 0.4f;
        break;
      case Dir::Down:
        along = py - cy, across = std::fabs(px - cx), weight = 0.4f;
        break;
    }
    if (!(along > 4)) continue;
    const float score = along + across * weight;
    if (!best || score < best_score) {  // equal scores: the earlier hit stays
      best = i;
      best_score = score;
    }
  }
  return best ? best : focus;
}

void move_focus(App& app, Dir d) {
  app.keyboard = true;
  if (app.hits.empty()) return;
  app.focus = step_focus(app.hits, app.focus, d);
}

void tab_focus(App& app, bool back) {
  app.keyboard = true;
  // m is at least 1, so the modulo never divides by zero; with 3 hits, going back from 0 gives 2.
  const std::size_t m = std::max<std::size_t>(app.hits.size(), 1);
  if (!app.focus)
    app.focus = 0;
  else
    app.focus = back ? (*app.focus + m - 1) % m : (*app.focus + 1) % m;
}

// Stick travel past 16000 either way counts as that direction; a positive stick_y means up.
std::uint16_t pad_bits(const PadReading& reading) {
  std::uint16_t bits = reading.buttons;
  if (reading.stick_y > 16000) bits |= PAD_UP;
  if (reading.stick_y < -16000) bits |= PAD_DOWN;
  if (reading.stick_x < -16000) bits |= PAD_LEFT;
  if (reading.stick_x > 16000) bits |= PAD_RIGHT;
  return bits;
}

PadOutcome pad_poll(App& app, PadTiming& timing, const std::optional<PadReading>& reading,
                    bool window_active, std::chrono::steady_clock::time_point now) {
  using std::chrono::milliseconds;
  PadOutcome out;
  if (!reading) return out;
  const std::uint16_t bits = pad_bits(*reading);
  // Only buttons down now but not at the last poll count as pressed.
  const std::uint16_t pressed = bits & static_cast<std::uint16_t>(~timing.buttons);
  timing.buttons = bits;
  if (!window_active) {
    // A direction held meanwhile acts again only once pressed anew.
    timing.repeat_at = std::chrono::steady_clock::time_point::max();
    return out;
  }

  if ((bits & PAD_DIRECTIONS) != 0) {
    std::uint16_t move = 0;
    if ((pressed & PAD_DIRECTIONS) != 0) {
      // A new press moves once; a direction still held repeats after 380 ms and then every 110 ms.
      timing.repeat_at = now + milliseconds(380);
      move = pressed;
    } else if (now >= timing.repeat_at) {
      timing.repeat_at = now + milliseconds(110);
      move = bits;
    }
    if (move != 0) {
      // When several directions move at once, up wins over down, down over left, left over right.
      const Dir d = (move & PAD_UP)     ? Dir::Up
                    : (move & PAD_DOWN) ? Dir::Down
                    : (move & PAD_LEFT) ? Dir::Left
                                        : Dir::Right;
      // An open popup takes up and down for its entries; the hits beneath stay still.
      if (!popup_open(app))
        move_focus(app, d);
      else if (d == Dir::Up || d == Dir::Down)
        popup_move(app, d == Dir::Up ? -1 : 1);
      out.repaint = true;
    }
  }

  if (popup_open(app)) {
    if (pressed & PAD_A) popup_choose(app);
    if (pressed & (PAD_B | PAD_START)) popup_close(app);
    out.repaint = out.repaint || (pressed & (PAD_A | PAD_B | PAD_START)) != 0;
    return out;
  }
  if (pressed & PAD_A) {
    // A press while out of keyboard mode also repaints, since it switches keyboard mode on.
    out.repaint = out.repaint || !app.keyboard;
    app.keyboard = true;
    if (app.focus && *app.focus < app.hits.size()) out.act = app.hits[*app.focus].act;
  } else if (pressed & PAD_B) {
    out.act = Act::view(0);
  } else if (pressed & PAD_START) {
    // Start toggles between view 2 and view 0; B always goes to view 0.
    out.act = Act::view(app.view == 2 ? 0 : 2);
  }
  return out;
}

}  // namespace nyro::ui::native
