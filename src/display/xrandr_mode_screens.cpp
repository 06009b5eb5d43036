/*
 * Backs ModeScreens with one Randr connection, and each query or switch reads a fresh layout first
 * instead of keeping one. switch_to changes only the mode of the output's CRTC and keeps its
 * position, rotation and outputs. It returns a SavedMode holding that CRTC's state and the screen
 * size from before the change, and restore sends those values back in one layout change. The bits
 * per pixel are read once at open and stamped on every Mode built here.
 */
#include "display/xrandr_mode_screens.h"

#include <xcb/xcb.h>

namespace nyro::display {

namespace {

// The bits per pixel of the root window's depth, as every mode of the screen shares it.
std::uint32_t screen_bits_per_pixel() {
  // This opens a second connection just for the setup data. It falls back to 32 when that
  // connection fails or when no pixmap format has the root window's depth.
  auto conn = x11::Connection::open();
  if (!conn) return 32;
  const xcb_setup_t* setup = xcb_get_setup(conn->get());
  const std::uint8_t depth = conn->screen()->root_depth;
  // The setup lists one pixmap format per depth, and the first one whose depth matches gives the
  // answer.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  return 32;
}

}  // namespace

Result<std::unique_ptr<XrandrModeScreens>> XrandrModeScreens::open() {
  auto randr = Randr::open();
  if (!randr) return randr.take_error();
  return std::unique_ptr<XrandrModeScreens>(
      new XrandrModeScreens(std::move(*randr), screen_bits_per_pixel()));
}

// The size and rate stay zero when the id is missing from the layout's mode list. current and
// modes check for that first, so a zero-size Mode never reaches their callers.
Mode XrandrModeScreens::mode_of(const RandrLayout& layout, std::uint32_t id) const {
  Mode mode;
  mode.id = id;
  mode.bits_per_pixel = bits_per_pixel_;
  if (const RandrMode* m = layout.mode(id)) {
    mode.width = m->width;
    mode.height = m->height;
    mode.rate = m->rate;
  }
  return mode;
}

std::optional<std::string> XrandrModeScreens::output_of_window(std::int64_t window) {
  auto layout = randr_.read();
  if (!layout) return std::nullopt;
  // A return of 0 from crtc_of_window stands for the root window, and nothing comes back when no
  // CRTC shows the window.
  auto crtc_id = randr_.crtc_of_window(*layout, static_cast<std::uint32_t>(window));
  if (!crtc_id) return std::nullopt;
  const RandrCrtc* crtc = layout->crtc(*crtc_id);
  if (crtc == nullptr || crtc->outputs.empty()) return std::nullopt;
  // When several outputs share one CRTC as clones, the first one listed names the window's output.
  const RandrOutput* output = layout->output(crtc->outputs.front());
  if (output == nullptr) return std::nullopt;
  return output->name;
}

std::optional<Mode> XrandrModeScreens::current(const std::string& name) {
  auto layout = randr_.read();
  if (!layout) return std::nullopt;
  const RandrOutput* output = layout->output(name);
  if (output == nullptr) return std::nullopt;
  const RandrCrtc* crtc = layout->crtc(output->crtc);
  // A lit CRTC whose mode id is not in the server's list gives nothing rather than a zero-size
  // mode.
  if (crtc == nullptr || crtc->mode == 0 || layout->mode(crtc->mode) == nullptr)
    return std::nullopt;
  return mode_of(*layout, crtc->mode);
}

std::vector<Mode> XrandrModeScreens::modes(const std::string& name) {
  std::vector<Mode> modes;
  auto layout = randr_.read();
  if (!layout) return modes;
  const RandrOutput* output = layout->output(name);
  if (output == nullptr) return modes;
  for (std::uint32_t id : output->modes)
    if (layout->mode(id) != nullptr) modes.push_back(mode_of(*layout, id));
  return modes;
}

Result<SavedMode> XrandrModeScreens::switch_to(const std::string& name, const Mode& mode) {
  auto layout = randr_.read();
  if (!layout) return layout.take_error();
  const RandrOutput* output = layout->output(name);
  if (output == nullptr) return fail("the output " + name + " is gone");
  const RandrCrtc* crtc = layout->crtc(output->crtc);
  if (crtc == nullptr || crtc->mode == 0) return fail("the output " + name + " is switched off");
  // The screen size is saved too, because apply without a size resizes the screen to fit the lit
  // CRTCs. For example, a lone 1920x1080 screen switched to 1280x720 shrinks the screen to
  // 1280x720, and restore passes 1920x1080 back explicitly.
  SavedMode saved{name,    crtc->id,       crtc->mode,    crtc->x,
                  crtc->y, crtc->rotation, crtc->outputs, layout->size};
  auto applied = randr_.apply(
      *layout, {CrtcSetting{crtc->id, crtc->x, crtc->y, mode.id, crtc->rotation, crtc->outputs}});
  if (!applied) return applied.take_error();
  return saved;
}

Status XrandrModeScreens::restore(const SavedMode& saved) {
  auto layout = randr_.read();
  if (!layout) return layout.take_error();
  // This checks only that the CRTC still exists. Saved outputs or a saved mode that have gone away
  // make apply fail with the server's code.
  if (layout->crtc(saved.crtc) == nullptr) return fail("the screen's CRTC is gone");
  return randr_.apply(
      *layout,
      {CrtcSetting{saved.crtc, saved.x, saved.y, saved.mode, saved.rotation, saved.outputs}},
      saved.size);
}

}  // namespace nyro::display
