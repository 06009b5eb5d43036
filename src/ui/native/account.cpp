// The account view: one centred card whose page follows the account client's status: the
// sign-in form, the waiting sign-in, or the signed-in page with the devices and the
// authenticator settings.
#include <glib.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "ui/native/paint.h"
#include "ui/native/qr.h"

namespace nyro::ui::native {

// Encodes the text at error-correction level M; version 0 lets libqrencode pick the smallest
// symbol that fits. Empty text or a failed encode gives size 0 and no modules, which qr_square
// treats as nothing to draw. Modules are stored row after row, n*n of them.
QrCode qr_code(std::string_view text) {
  QrCode out;
  if (text.empty()) return out;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return out;
  out.size = code->width;
  const auto n = static_cast<std::size_t>(code->width);
  out.dark.resize(n * n);
  // Only the low bit of each libqrencode byte says dark or light; the other bits carry flags about
  // the module.
  for (std::size_t i = 0; i < n * n; ++i) out.dark[i] = (code->data[i] & 1) != 0;
  return out;
}

// Cuts the key into groups of up to four characters and puts the first four groups on one line and
// every later group on the second. A 32-character key gives "ABCD EFGH IJKL MNOP" and then the
// other four groups. Two strings are always returned, either of them possibly empty; authenticator
// reads lines[0] and lines[1] without checking.
std::vector<std::string> secret_lines(std::string_view secret) {
  std::vector<std::string> groups;
  for (std::string_view rest = secret; !rest.empty();) {
    std::string group = first_chars(rest, 4);
    rest.remove_prefix(group.size());
    groups.push_back(std::move(group));
  }
  std::string first, second;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string& line = i < 4 ? first : second;
    if (!line.empty()) line += ' ';
    line += groups[i];
  }
  return {first, second};
}

namespace {

// A paragraph cut off below max_h; returns the height it takes.
float para_upto(App& app, std::string_view text, float x, float y, float w, float size, Colour c,
                float max_h) {
  // The clip is a save/restore pair, so it never reaches later drawing; with no cairo context the
  // paragraph is drawn unclipped. Callers advance by the capped height, so one long text moves
  // what follows by at most max_h.
  const float h = std::min(app.para_height(text, w, size), max_h);
  cairo_t* cr = app.cairo();
  if (cr != nullptr) {
    const R m = app.mirror(R{x, y, w, h + 2});
    cairo_save(cr);
    cairo_rectangle(cr, m.x, m.y, m.w, m.h);
    cairo_clip(cr);
  }
  app.para(text, x, y, w, size, c);
  if (cr != nullptr) cairo_restore(cr);
  return h;
}

// The code of text on a white square at (x, y), side 168. The code is never mirrored: in an
// Arabic window only the square moves. The quiet zone is at least four modules wide.
void qr_square(App& app, std::string_view text, float x, float y) {
  constexpr float SIDE = 168;
  app.fill(R{x, y, SIDE, SIDE}, rgb(0xffffff), 10);
  const QrCode code = qr_code(text);
  cairo_t* cr = app.cairo();
  if (code.size == 0 || cr == nullptr) return;
  const auto n = static_cast<float>(code.size);
  // The second bound keeps at least four modules of margin per side; the first takes over from n =
  // 60 and keeps 10 pixels per side. For n = 25: min(5.92, 168/33 = 5.09) gives 5.09, a 127 pixel
  // code and about 20 pixels, four modules, around it.
  const float cell = std::min(148 / n, SIDE / (n + 8));
  const R square = app.mirror(R{x, y, SIDE, SIDE});
  // Only the left edge comes from the mirrored square; modules are then laid out left to right, so
  // the code itself keeps its orientation.
  const float left = square.x + (SIDE - cell * n) / 2;
  const float top = y + (SIDE - cell * n) / 2;
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  for (int row = 0; row < code.size; ++row) {
    for (int col = 0; col < code.size; ++col) {
      if (!code.at(col, row)) continue;
      // Each module is grown by 0.2 on every side so neighbours overlap; all rectangles are filled
      // at once below.
      cairo_rectangle(cr, left + static_cast<float>(col) * cell - 0.2,
                      top + static_cast<float>(row) * cell - 0.2, cell + 0.4, cell + 0.4);
    }
  }
  cairo_fill(cr);
}

float privacy_note(App& app, float x, float y, float w) {
  return para_upto(app, "🛡  " + app.t("privacyNote"), x, y, w, 12, app.c(DIM), 60);
}

// Starts at 142, under the title drawn by account_screen. Each labelled field takes 76: an 18-high
// label, a 44-high box and a 12 gap. The recovery field appears only while recovery_open is set.
void sign_in_form(App& app, const Json& cloud, float x0, float cw) {
  float y = 142;
  y += app.para(app.t("acctIntro"), x0, y, cw, 13, app.c(MUTED)) + 18;
  struct Box {
    std::string_view label;
    Field field;
  };
  std::vector<Box> boxes = {{"username", Field::User}, {"password", Field::Password}};
  if (app.recovery_open) boxes.push_back({"recoveryField", Field::Recovery});
  for (const Box& box : boxes) {
    app.text(app.t(box.label), R{x0, y, cw, 18}, 12, 600, app.c(MUTED));
    app.field(box.field, R{x0, y + 20, cw, 44});
    y += 76;
  }
  const std::string error = s(cloud, "error");
  if (!error.empty())
    y += para_upto(app, app.explain(error), x0, y, cw, 12.5f, app.c(ERROR), 60) + 10;
  // Two equal buttons with a 10 gap: cw = 460 gives 225 each.
  const float half = (cw - 10) / 2;
  app.button(x0, y, half, 46, app.t("signIn"), 0, Act::sign_in(false));
  app.button(x0 + half + 10, y, half, 46, app.t("signUp"), 1, Act::sign_in(true));
  app.button(x0, y + 58, 0, 30, app.t("haveRecovery"), 3, Act::of(ActKind::RecoveryToggle));
  privacy_note(app, x0, y + 58 + 44, cw);
}

// The waiting flags choose the page: approval draws a tinted notice and moves the rest down to
// 228; a code adds the code field with a lead text that differs by whether approval is also
// possible; with neither only an error and the cancel button show.
void waiting_page(App& app, const Json& cloud, float x0, float cw) {
  const Json& waiting = member(cloud, "waiting");
  const bool approval = b(waiting, "approval"), code = b(waiting, "code");
  float y = 142;
  std::string_view lead;
  if (approval) {
    app.fill(R{x0, 142, cw, 70}, app.c(ACCENT).alpha(0.12f), 14);
    app.para(app.t("awaiting"), x0 + 16, 156, cw - 32, 13.5f, app.c(TEXT));
    y = 228;
    if (code) lead = "totpOr";
  } else if (code) {
    lead = "totpOnly";
  }
  if (!lead.empty()) {
    y += app.para(app.t(lead), x0, y, cw, 13, app.c(MUTED)) + 10;
    const std::string verify = app.t("verify");
    const float bw = app.measure(verify, 15, 700) + 44;
    app.field(Field::AuthCode, R{x0, y, cw - bw - 10, 46});
    app.button(x0 + cw - bw, y, bw, 46, verify, 0, Act::totp("login"));
    y += 58;
  }
  const std::string error = s(cloud, "error");
  if (!error.empty()) y += app.para(app.explain(error), x0, y, cw, 12.5f, app.c(ERROR)) + 10;
  app.button(x0, y, 0, 34, app.t("cancel"), 1, Act::of(ActKind::CancelWaiting));
}

// The height of the authenticator block with its heading, and of the error under a set-up.
float authenticator_height(App& app, const Json& cloud, float cw) {
  if (!member(cloud, "totp_setup").is_null()) {
    const std::string error = s(cloud, "error");
    const float shown =
        error.empty() ? 0.0f : std::min(app.para_height(app.explain(error), cw, 12), 40.0f) + 8;
    return 30 + 182 + 20 + 52 + shown;
  }
  const Json& view = member(cloud, "view");
  float ph;
  if (!b(view, "totp"))
    ph = app.para_height(app.t("totpOff"), cw - app.measure(app.t("totpEnable"), 13, 700) - 46,
                         12.5f);
  else
    ph = app.para_height(app.t("totpOn"),
                         cw - 150 - app.measure(app.t("totpDisable"), 13, 700) - 26, 12.5f);
  return 30 + std::max(ph, 36.0f) + 12;
}

// The authenticator block from its top y; returns the y below it.
float authenticator(App& app, const Json& cloud, float x0, float cw, float y) {
  // The heading sits 6 below y and the content starts 24 below that, 30 in all, matching the 30 in
  // authenticator_height.
  app.text(app.t("totpTitle"), R{x0, y + 6, cw, 18}, 12, 600, app.c(MUTED));
  const float top = y + 6 + 24;
  const Json& setup = member(cloud, "totp_setup");
  // A set-up under way is drawn with its confirmation box (Enter there confirms); its code is
  // drawn only when the server gave a URI, the key to type by hand always.
  if (!setup.is_null()) {
    if (member(setup, "uri").is_string()) qr_square(app, s(setup, "uri"), x0, top);
    // The text column starts 184 right of the square's edge: its 168 side and a 16 gap.
    const float tx = x0 + 184, tw = cw - 184;
    const float end = top + app.para(app.t("totpScan"), tx, top, tw, 12, app.c(MUTED));
    app.text(app.t("key"), R{tx, end + 8, tw, 18}, 11, 600, app.c(MUTED));
    const std::vector<std::string> lines = secret_lines(s(setup, "secret"));
    app.text(lines[0], R{tx, end + 24, tw, 20}, 12.5f, 700, app.c(TEXT), Align::Start, true);
    app.text(lines[1], R{tx, end + 44, tw, 20}, 12.5f, 700, app.c(TEXT), Align::Start, true);

    app.text(app.t("totpField"), R{x0, top + 182, cw, 18}, 12, 600, app.c(MUTED));
    const float by = top + 182 + 20;
    const std::string confirm = app.t("totpConfirm"), cancel = app.t("cancel");
    const float wf = app.measure(confirm, 13, 700) + 30;
    const float wc = app.measure(cancel, 13, 700) + 26;
    // The field leaves room for both buttons, an 8 gap between them and 16 before them; the
    // 34-high buttons sit 3 down to centre on the 40-high field.
    app.field(Field::AuthCode, R{x0, by, cw - wf - 8 - wc - 16, 40});
    app.button(x0 + cw - wc - 8 - wf, by + 3, wf, 34, confirm, 0, Act::totp("confirm"));
    app.button(x0 + cw - wc, by + 3, wc, 34, cancel, 1, Act::totp("cancel"));
    // by + 52 is y + 284, the set-up height authenticator_height gives without an error.
    return by + 52;
  }
  const Json& view = member(cloud, "view");
  float ph;
  if (!b(view, "totp")) {
    const std::string enable = app.t("totpEnable");
    const float bw = app.measure(enable, 13, 700) + 30;
    ph = app.para(app.t("totpOff"), x0, top, cw - bw - 16, 12.5f, app.c(MUTED));
    app.button(x0 + cw - bw, top, bw, 34, enable, 0, Act::totp("setup"));
  } else {
    const std::string disable = app.t("totpDisable");
    const float bw = app.measure(disable, 13, 700) + 26;
    ph = app.para(app.t("totpOn"), x0, top, cw - 150 - bw, 12.5f, app.c(MUTED));
    // While enabled, a 130-wide code field sits 8 left of the disable button.
    app.field(Field::AuthCode, R{x0 + cw - bw - 8 - 130, top - 2, 130, 38});
    app.button(x0 + cw - bw, top, bw, 34, disable, 2, Act::totp("off"));
  }
  // At least 36 so the row holds its 34-high button even for a one-line paragraph.
  return top + std::max(ph, 36.0f) + 12;
}

// Returns the first character upper-cased through GLib, e.g. "émile" gives "É"; invalid UTF-8 or
// an empty name comes back unchanged. Eight bytes hold the at most six that g_unichar_to_utf8
// writes.
std::string first_upper(std::string_view name) {
  const std::string first = first_chars(name, 1);
  if (first.empty() || !g_utf8_validate(first.data(), static_cast<gssize>(first.size()), nullptr))
    return first;
  char out[8] = {};
  const gint n = g_unichar_to_utf8(g_unichar_toupper(g_utf8_get_char(first.c_str())), out);
  return std::string(out, static_cast<std::size_t>(n));
}

void signed_in_page(App& app, const Json& cloud, float x0, float cw) {
  const Json& view = member(cloud, "view");
  const std::string user = s(view, "user");
  // The circle spans 142 to 186, the same square as the initial's text box, so the letter is
  // centred in it.
  app.circle(x0 + 22, 164, 22, app.c(ACCENT));
  if (!user.empty())
    app.text(first_upper(user), R{x0, 142, 44, 44}, 18, 800, app.c(ON_ACCENT), Align::Centre);
  app.text(user, R{x0 + 56, 142, cw - 160, 44}, 18, 700, app.c(TEXT));
  app.button(x0 + cw - 100, 148, 100, 34, app.t("signOut"), 2, Act::of(ActKind::SignOut));

  app.text(app.t("myDevices"), R{x0, 206, cw, 18}, 12, 600, app.c(MUTED));
  float y = 230;
  const std::string this_device = app.t("thisDevice"), trusted = app.t("trusted");
  const std::string connect = app.t("connectMine");
  // The rows end at least 40 above the bottom, and early enough for the authenticator block
  // to fit there too: its buttons must stay inside the window.
  const float block = authenticator_height(app, cloud, cw);
  for (const Json& device : list(view, "devices")) {
    // A row is drawn only if the authenticator block still fits below it. With h = 700 and a
    // 78-high block a row needs y + 128 at most 660, so rows start at 230 through 530: seven
    // devices.
    if (y + 44 > app.h - 40 || y + 50 + block > app.h - 40) break;
    const bool online = b(device, "online"), mine = b(device, "this");
    app.fill(R{x0, y, cw, 44}, app.c(INPUT), 12);
    app.circle(x0 + 16, y + 22, 5, online ? app.c(ACCENT) : app.c(DIM));
    // Only another device that is online gets the connect button; its name and tags then give up
    // 102 of width instead of 12.
    const bool button = !mine && online;
    const float room = cw - 30 - (button ? 102.0f : 12.0f);
    app.text(s(device, "name"), R{x0 + 30, y + 4, room, 20}, 13, 700, app.c(TEXT));
    std::string tags;
    if (mine) tags = this_device;
    if (b(device, "trusted")) tags += (tags.empty() ? "" : " · ") + trusted;
    app.text(tags, R{x0 + 30, y + 22, room, 16}, 11, 500, app.c(MUTED));
    if (button)
      app.button(x0 + cw - 96, y + 7, 90, 30, connect, 0, Act::connect(user, s(device, "id")));
    y += 50;
  }

  y = authenticator(app, cloud, x0, cw, y);
  const std::string error = s(cloud, "error");
  // This error is counted in authenticator_height only during a set-up, so only then is it drawn
  // here.
  if (!member(cloud, "totp_setup").is_null() && !error.empty())
    y += para_upto(app, app.explain(error), x0, y, cw, 12, app.c(ERROR), 40) + 8;
  if (y + 50 < app.h - 30) privacy_note(app, x0, y + 8, cw);
}

}  // namespace

// The content column is at most 460 wide and centred, with the card 28 wider on each side and
// ending 44 above the bottom. For w = 600: cw = 460, x0 = 70, card from 42 and 516 wide. Any
// status other than the five named here shows the sign-in form.
void account_screen(App& app, const Json& state) {
  const float cw = std::min(app.w - 48, 460.0f);
  const float x0 = (app.w - cw) / 2;
  const R card{x0 - 28, 66, cw + 56, app.h - 110};
  app.fill(card, app.c(CARD), 22);
  app.stroke(card, app.c(BORDER), 22, 1);
  app.text(app.t("account"), R{x0, 90, cw, 40}, 26, 700, app.c(TEXT));

  const Json& cloud = member(state, "cloud");
  const std::string status = s(cloud, "status");
  if (status == "off" || status == "offline" || status == "connecting") {
    const std::string text = app.t(status == "connecting" ? "cloudConnecting"
                                   : b(cloud, "unproven") ? "cloudUnproven"
                                                          : "cloudDown");
    para_upto(app, text, x0, 142, cw, 13, app.c(MUTED), 60);
  } else if (status == "on") {
    signed_in_page(app, cloud, x0, cw);
  } else if (status == "awaiting") {
    waiting_page(app, cloud, x0, cw);
  } else {
    sign_in_form(app, cloud, x0, cw);
  }
}

}  // namespace nyro::ui::native
