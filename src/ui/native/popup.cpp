#include "ui/native/popup.h"

#include <algorithm>
#include <utility>

namespace nyro::ui::native {
namespace {

constexpr float kItem = 34, kPad = 6, kMargin = 8, kGap = 4;

// The popup's frame and entries in left-to-right coordinates for the present window size.
struct Layout {
  R frame;
  std::vector<R> items;
};

Layout lay_out(App& app, const Popup& p) {
  const R anchor = app.mirror(p.anchor);  // back to left-to-right coordinates
  float width = anchor.w;
  // Each label as wide as it is drawn: the current one is bold.
  for (std::size_t i = 0; i < p.labels.size(); ++i)
    width = std::max(width, app.measure(p.labels[i], 13, p.current == i ? 700 : 500) + 48);
  width = std::min(width, std::max(40.0f, app.w - 2 * kMargin));
  // As many entries as the window has room for.
  const std::size_t room =
      static_cast<std::size_t>(std::max(1.0f, (app.h - 2 * kMargin - 2 * kPad) / kItem));
  const std::size_t shown = std::min(p.labels.size(), room);
  const float height = static_cast<float>(shown) * kItem + 2 * kPad;

  float x = std::min(anchor.x, app.w - kMargin - width);
  x = std::max(kMargin, x);
  float y = anchor.y + anchor.h + kGap;
  if (y + height > app.h - kMargin) y = anchor.y - kGap - height;
  if (y < kMargin) y = std::max(kMargin, app.h - kMargin - height);

  Layout out{R{x, y, width, height}, {}};
  for (std::size_t i = 0; i < shown; ++i)
    out.items.push_back(R{x, y + kPad + static_cast<float>(i) * kItem, width, kItem});
  return out;
}

}  // namespace

void open_popup(App& app, std::vector<std::string> labels, std::optional<std::size_t> current,
                R anchor, std::function<void(std::size_t)> chosen) {
  if (labels.empty()) return;
  auto p = std::make_unique<Popup>();
  p->lit = current.value_or(0);
  p->labels = std::move(labels);
  p->current = current;
  p->anchor = anchor;
  p->chosen = std::move(chosen);
  app.popup = std::move(p);
}

bool popup_open(const App& app) { return app.popup != nullptr; }

R anchor_of(const App& app, const Act& act) {
  if (app.focus && *app.focus < app.hits.size() && app.hits[*app.focus].act == act)
    return app.hits[*app.focus].r;
  for (const Hit& hit : app.hits)
    if (hit.act == act) return hit.r;
  return R{app.w * 0.5f - 60, app.h * 0.3f, 120, 1};
}

void draw_popup(App& app) {
  if (app.popup == nullptr) return;
  Popup& p = *app.popup;
  const Layout lay = lay_out(app, p);
  app.fill(R{lay.frame.x + 2, lay.frame.y + 4, lay.frame.w, lay.frame.h}, rgb(0).alpha(0.35f), 12);
  app.fill(lay.frame, app.c(CARD), 12);
  app.stroke(lay.frame, app.c(BORDER), 12, 1);
  p.items.clear();
  p.frame = app.mirror(lay.frame);
  for (std::size_t i = 0; i < lay.items.size(); ++i) {
    const R r = lay.items[i];
    if (i == p.lit) app.fill(R{r.x + 4, r.y + 1, r.w - 8, r.h - 2}, app.c(ACCENT).alpha(0.2f), 8);
    const bool current = p.current == i;
    if (current)
      app.text("\u2713", R{r.x + 10, r.y, 20, r.h}, 13, 700, app.c(ACCENT), Align::Centre);
    // The current value is marked by its tick and weight; its label keeps the text colour,
    // which reads on the light theme's card where the accent does not.
    app.text(p.labels[i], R{r.x + 34, r.y, r.w - 44, r.h}, 13, current ? 700 : 500, app.c(TEXT));
    p.items.push_back(app.mirror(r));
  }
}

std::vector<Field> shown_fields(const App& app) {
  std::vector<Field> out;
  for (const Field f : app.placed) {
    // The box as its widget may grow about its middle (a script with tall lines), against the
    // popup with its drawn shadow.
    R box = app.placement[static_cast<std::size_t>(f)];
    box = R{box.x - 2, box.y - 8, box.w + 4, box.h + 16};
    const R pop = app.popup != nullptr ? app.popup->frame : R{};
    const bool under = app.popup != nullptr && box.x < pop.x + pop.w + 2 &&
                       pop.x < box.x + box.w && box.y < pop.y + pop.h + 4 && pop.y < box.y + box.h;
    if (!under) out.push_back(f);
  }
  return out;
}

bool popup_click(App& app, float x, float y) {
  if (app.popup == nullptr) return false;
  const std::vector<R>& items = app.popup->items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].contains(x, y)) {
      app.popup->lit = i;
      popup_choose(app);
      return true;
    }
  }
  popup_close(app);
  return true;
}

bool popup_hover(App& app, float x, float y) {
  if (app.popup == nullptr) return false;
  const std::vector<R>& items = app.popup->items;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].contains(x, y)) app.popup->lit = i;
  return true;
}

void popup_move(App& app, int delta) {
  if (app.popup == nullptr || app.popup->labels.empty()) return;
  const auto n = static_cast<long>(app.popup->labels.size());
  const long at = (static_cast<long>(app.popup->lit) + delta) % n;
  app.popup->lit = static_cast<std::size_t>(at < 0 ? at + n : at);
}

void popup_choose(App& app) {
  if (app.popup == nullptr) return;
  // Closed before the choice runs: the choice may open another popup.
  std::unique_ptr<Popup> p = std::move(app.popup);
  if (p->lit < p->labels.size() && p->chosen) p->chosen(p->lit);
}

void popup_close(App& app) { app.popup.reset(); }

}  // namespace nyro::ui::native
