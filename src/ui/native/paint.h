// One whole frame of the window and the screens it is made of. Every screen draws only: its
// buttons leave hits whose actions the window carries out.
#pragma once

#include <cairo.h>

#include <string_view>

#include "ui/native/app.h"

namespace nyro::ui::native {

// Draws the whole frame for app.w x app.h into cr (already scaled to device-independent
// pixels): background, header, the view, at most one dialog over a veil.
void paint(App& app, cairo_t* cr);

// The views and cards.
void main_screen(App& app, const Json& state);
void account_screen(App& app, const Json& state);
void settings_view(App& app, const Json& state);
void share_card(App& app, const Json& state, R rect);
void friends_card(App& app, const Json& state, R rect);
void stats_strip(App& app, const Json& state, R rect);
// A card heading; returns the y below it.
// A card's rounded background with its outline.
void card_background(App& app, R rect);
float card_title(App& app, R rect, std::string_view title, std::string_view subtitle, bool active);
// A line graph of the most recent (at most 30) samples in area.
void sparkline(App& app, const std::vector<float>& samples, R area);

// The invite as shown: a "NYRO-" code as it is, any other link up to its first "#" with every
// "https://" taken out (the part after "#" carries the key and is never drawn).
std::string shown_invite(std::string_view link);
// The PIN as two groups ("123 456"); a PIN of three characters or fewer as it is.
std::string split_pin(std::string_view pin);
// Why an internet link could not be made, from the host's message: a translated lead-in, then
// the message explained (its English text when no rule knows it).
std::string link_failure(App& app, std::string_view message);
// Elapsed seconds as "hh:mm:ss".
std::string hms(float seconds);

}  // namespace nyro::ui::native

namespace nyro::ui::native {

// Paints one frame of w x h device-independent pixels at the given scale into a new image
// surface (no display needed). The caller owns the surface.
cairo_surface_t* render(App& app, float w, float h, float scale);

}  // namespace nyro::ui::native
