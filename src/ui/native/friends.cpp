// The friends card of the main screen: adding a friend, the requests waiting for an answer,
// the friends with a button to play on an online PC of theirs, and this account's other PCs.
#include <algorithm>

#include "ui/native/paint.h"

namespace nyro::ui::native {
namespace {

// The entries of a device list that are online.
std::vector<const Json*> online_devices(const Json& devices) {
  std::vector<const Json*> out;
  for (const Json& d : devices)
    if (d.is_object() && b(d, "online")) out.push_back(&d);
  return out;
}

// This account's other PCs that are online (never this one).
std::vector<const Json*> other_pcs(const Json& devices) {
  std::vector<const Json*> out;
  for (const Json& d : devices)
    if (d.is_object() && !b(d, "this") && b(d, "online")) out.push_back(&d);
  return out;
}

// text cut at its end with "…" so that it measures at most width at size/weight. The longest
// prefix that fits is found by halving, so a long name costs a handful of layouts.
std::string fitted(App& app, const std::string& text, float size, int weight, float width) {
  if (app.measure(text, size, weight) <= width) return text;
  auto cut = [&](std::size_t n) {
    std::string out = first_chars(text, n);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "…";
  };
  // Invariant: a cut after lo characters fits (or lo is 0); one after hi does not.
  std::size_t lo = 0, hi = char_count(text);
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (app.measure(cut(mid), size, weight) <= width)
      lo = mid;
    else
      hi = mid;
  }
  return cut(lo);
}

}  // namespace

void friends_card(App& app, const Json& state, R rect) {
  card_background(app, rect);
  const Json& cloud = member(state, "cloud");
  const std::string status = s(cloud, "status");
  const bool on = status == "on";
  const Json& view = member(cloud, "view");
  const std::string me = s(view, "user");
  // The user name is isolated left to right, so an Arabic line keeps the "@" in front of it.
  float y = card_title(app, rect, app.t("friendsTitle"),
                       on ? "\u2066@" + me + "\u2069" : app.t("signInPrompt"), on);
  const float x0 = rect.x + 22, cw = rect.w - 44;
  const float lowest = rect.y + rect.h - 12;

  if (!on) {
    std::string_view key;
    if (status == "offline")
      key = b(cloud, "unproven") ? "cloudUnproven" : "cloudDown";
    else if (status == "awaiting")
      key = "awaiting";
    else if (status == "connecting")
      key = "cloudConnecting";
    if (!key.empty()) y += app.para(app.t(key), x0, y, cw, 12.5f, app.c(MUTED)) + 12;
    if (status == "signed-out") app.button(x0, y, cw, 44, app.t("signIn"), 0, Act::view(1));
    return;
  }

  const std::string add = app.t("addFriend");
  const float aw = app.measure(add, 13, 700) + 30;
  app.field(Field::FriendName, R{x0, y, cw - aw - 8, 38});
  app.button(x0 + cw - aw, y + 2, aw, 34, add, 1, Act::of(ActKind::FriendAdd));
  y += 50;

  const Json& incoming = list(view, "incoming");
  const std::string deny = app.t("deny"), accept = app.t("accept");
  const std::string wants = app.t("wantsFriend");
  for (const Json& entry : incoming) {
    if (y + 44 > lowest) break;
    const std::string name = entry.is_string() ? entry.get<std::string>() : std::string();
    app.fill(R{x0, y, cw, 44}, app.c(ACCENT).alpha(0.10f), 12);
    const float wd = app.measure(deny, 13, 700) + 26;
    const float wa = app.measure(accept, 13, 700) + 26;
    app.button(x0 + cw - wd - 6, y + 7, wd, 30, deny, 1, Act::friend_answer(name, "friend_remove"));
    app.button(x0 + cw - wd - 12 - wa, y + 7, wa, 30, accept, 0,
               Act::friend_answer(name, "friend_accept"));
    const float room = cw - wd - wa - 30;
    app.text(name, R{x0 + 12, y + 4, room, 20}, 13, 700, app.c(TEXT), Align::Start, true);
    app.text(wants, R{x0 + 12, y + 22, room, 16}, 11, 500, app.c(MUTED));
    y += 50;
  }

  const Json& friends = list(view, "friends");
  if (friends.empty()) {
    if (incoming.empty()) y += app.para(app.t("noFriends"), x0, y, cw, 12, app.c(DIM)) + 10;
  } else {
    const std::string online = app.t("online"), offline = app.t("offline");
    for (const Json& peer : friends) {
      if (y + 44 > lowest - 80) break;
      const bool up = b(peer, "online");
      const std::string user = s(peer, "user");
      app.fill(R{x0, y, cw, 44}, app.c(INPUT), 12);
      app.circle(x0 + 16, y + 22, 5, up ? app.c(ACCENT) : app.c(DIM));
      float reserve = 0;
      const std::vector<const Json*> pcs = online_devices(list(peer, "devices"));
      if (!pcs.empty()) {
        const std::string name = s(*pcs.front(), "name");
        const float full = app.measure("▶ " + name, 13, 700) + 26;
        const float bw = std::min(full, 0.55f * cw);
        // A name too long for the button is cut inside its padding, not at its rounded ends,
        // and keeps its own direction (with its "…") in either language.
        const std::string shown =
            full <= bw ? name : fitted(app, name, 13, 700, bw - 26 - app.measure("▶ ", 13, 700));
        const std::string label = "▶ \u2068" + shown + "\u2069";
        app.button(x0 + cw - bw - 6, y + 7, bw, 30, label, 0,
                   Act::connect(user, s(*pcs.front(), "id")));
        reserve = bw + 12;
      }
      const float room = cw - reserve - 36;
      app.text(user, R{x0 + 30, y + 4, room, 20}, 13, 700, app.c(TEXT), Align::Start, true);
      app.text(up ? online : offline, R{x0 + 30, y + 22, room, 16}, 11, 500, app.c(MUTED));
      y += 50;
    }
  }

  const std::vector<const Json*> mine = other_pcs(list(view, "devices"));
  if (mine.empty() || y + 70 >= lowest) return;
  app.text(app.t("myDevices"), R{x0, y + 4, cw, 18}, 12, 600, app.c(MUTED));
  y += 26;
  const std::string connect = app.t("connectMine");
  for (const Json* pc : mine) {
    if (y + 40 > lowest) break;
    app.fill(R{x0, y, cw, 40}, app.c(INPUT), 12);
    const float bw = app.measure(connect, 13, 700) + 26;
    app.button(x0 + cw - bw - 6, y + 5, bw, 30, connect, 0, Act::connect(me, s(*pc, "id")));
    app.text(s(*pc, "name"), R{x0 + 12, y, cw - bw - 24, 40}, 13, 700, app.c(TEXT), Align::Start,
             true);
    y += 46;
  }
}

}  // namespace nyro::ui::native
