/*
 * Drives the X server's screens through one Randr connection. Each call reads a fresh layout,
 * finds the output by name and changes it through its CRTC. A virtual screen is a spare output,
 * meaning an unlit one that is disconnected or has no modes and still has a free CRTC. add lights
 * that output and, when it has no modes, first lends it every mode the server knows. lent_modes_
 * records the lent ids by output name so that remove can take them back. stage only checks and
 * keeps placements, and apply sends them all as a single layout change.
 */
#include "display/xrandr_screens.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace nyro::display {

namespace {

// The bits per pixel of the root window's depth, as every mode of the screen shares it.
std::uint32_t screen_bits_per_pixel() {
  // Falls back to 32 when the connection fails or no pixmap format has the root window's depth.
  auto conn = x11::Connection::open();
  if (!conn) return 32;
  const xcb_setup_t* setup = xcb_get_setup(conn->get());
  const std::uint8_t depth = conn->screen()->root_depth;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  return 32;
}

// A free CRTC that can drive the output.
std::uint32_t free_crtc(const RandrLayout& layout, const RandrOutput& output) {
  // A free CRTC has no mode and drives no outputs. The first one in the output's own list wins,
  // and 0 means none was found.
  for (std::uint32_t id : output.crtcs)
    if (const auto* crtc = layout.crtc(id);
        crtc != nullptr && crtc->mode == 0 && crtc->outputs.empty())
      return id;
  return 0;
}

// Nothing shows on it and no monitor describes itself on it.
const RandrOutput* spare_output(const RandrLayout& layout) {
  // The output must be unlit (crtc 0) and show no monitor of its own, being disconnected or
  // without modes. It also needs a free CRTC so that add can light it. The first match in the
  // server's order is chosen.
  for (const auto& output : layout.outputs)
    if (output.crtc == 0 && (!output.connected || output.modes.empty()) &&
        free_crtc(layout, output) != 0)
      return &output;
  return nullptr;
}

}  // namespace

Result<std::unique_ptr<XrandrScreens>> XrandrScreens::open() {
  auto randr = Randr::open();
  if (!randr) return randr.take_error();
  return std::unique_ptr<XrandrScreens>(
      new XrandrScreens(std::move(*randr), screen_bits_per_pixel()));
}

// The size and rate stay zero when the id is not in the layout's mode list.
Mode XrandrScreens::mode_of(const RandrLayout& layout, std::uint32_t id) const {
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

std::optional<std::string> XrandrScreens::output_of_window(std::int64_t window) {
  auto layout = randr_.read();
  if (!layout) return std::nullopt;
  auto crtc_id = randr_.crtc_of_window(*layout, static_cast<std::uint32_t>(window));
  if (!crtc_id) return std::nullopt;
  const RandrCrtc* crtc = layout->crtc(*crtc_id);
  if (crtc == nullptr || crtc->outputs.empty()) return std::nullopt;
  // With clones on one CRTC, the first output listed names the window's output.
  const RandrOutput* output = layout->output(crtc->outputs.front());
  if (output == nullptr) return std::nullopt;
  return output->name;
}

std::optional<Mode> XrandrScreens::current(const std::string& name) {
  auto layout = randr_.read();
  if (!layout) return std::nullopt;
  const RandrOutput* output = layout->output(name);
  if (output == nullptr) return std::nullopt;
  const RandrCrtc* crtc = layout->crtc(output->crtc);
  // A lit CRTC whose mode is unknown to the server gives nothing rather than a zero-size mode.
  if (crtc == nullptr || crtc->mode == 0 || layout->mode(crtc->mode) == nullptr)
    return std::nullopt;
  return mode_of(*layout, crtc->mode);
}

std::vector<Mode> XrandrScreens::modes(const std::string& name) {
  std::vector<Mode> modes;
  auto layout = randr_.read();
  if (!layout) return modes;
  const RandrOutput* output = layout->output(name);
  if (output == nullptr) return modes;
  for (std::uint32_t id : output->modes)
    if (layout->mode(id) != nullptr) modes.push_back(mode_of(*layout, id));
  return modes;
}

Result<SavedMode> XrandrScreens::switch_to(const std::string& name, const Mode& mode) {
  auto layout = randr_.read();
  if (!layout) return layout.take_error();
  const RandrOutput* output = layout->output(name);
  if (output == nullptr) return fail("the output " + name + " is gone");
  const RandrCrtc* crtc = layout->crtc(output->crtc);
  if (crtc == nullptr || crtc->mode == 0) return fail("the output " + name + " is switched off");
  // Saved before the change, screen size included, since apply without a size refits the screen to
  // the lit CRTCs.
  SavedMode saved{name,    crtc->id,       crtc->mode,    crtc->x,
                  crtc->y, crtc->rotation, crtc->outputs, layout->size};
  auto applied = randr_.apply(
      *layout, {CrtcSetting{crtc->id, crtc->x, crtc->y, mode.id, crtc->rotation, crtc->outputs}});
  if (!applied) return applied.take_error();
  return saved;
}

Status XrandrScreens::restore(const SavedMode& saved) {
  auto layout = randr_.read();
  if (!layout) return layout.take_error();
  // Only the CRTC's existence is checked. A saved output or mode that is gone makes apply fail
  // with the server's code.
  if (layout->crtc(saved.crtc) == nullptr) return fail("the screen's CRTC is gone");
  return randr_.apply(
      *layout,
      {CrtcSetting{saved.crtc, saved.x, saved.y, saved.mode, saved.rotation, saved.outputs}},
      saved.size);
}

// False also when the layout cannot be read.
bool XrandrScreens::available() {
  auto layout = randr_.read();
  return layout && spare_output(*layout) != nullptr;
}

// Built from the version numbers checked at open, so this always returns a value.
std::optional<std::string> XrandrScreens::version() {
  return std::to_string(randr_.major_version()) + "." + std::to_string(randr_.minor_version());
}

Result<std::string> XrandrScreens::add() {
  auto layout = randr_.read();
  if (!layout) return layout.take_error();
  const RandrOutput* spare = spare_output(*layout);
  if (spare == nullptr) return fail("no spare output is left");
  const RandrOutput output = *spare;
  std::vector<std::uint32_t> lent;
  // Only an output without modes borrows them. A disconnected output that has its own modes lights
  // with those, and lent stays empty.
  if (output.modes.empty()) {
    // Offer the spare output every mode the server knows, as a monitor would.
    for (const auto& mode : layout->modes) {
      // On failure, the modes lent so far are taken back before the error returns, leaving the
      // output as it was.
      if (auto added = randr_.add_output_mode(output.id, mode.id); !added) {
        for (std::uint32_t id : lent) (void)randr_.delete_output_mode(output.id, id);
        return added.take_error();
      }
      lent.push_back(mode.id);
    }
  }
  // Recorded even when empty, so remove finds an entry. It is erased again if lighting fails.
  lent_modes_[output.name] = lent;
  // Read again because the lent modes show only in a fresh layout. The output is looked up by id.
  auto now = randr_.read();
  if (!now) return now.take_error();
  const RandrOutput* fresh = now->output(output.id);
  // The new CRTC sits at x equal to the current screen width, using the output's first mode. On a
  // 3840x1080 screen with a 1920x1080 first mode, it lands at 3840,0. Since no size is passed,
  // apply widens the screen to the 5760x1080 bounding box, as long as the other lit CRTCs fit
  // inside 3840x1080.
  if (fresh == nullptr || fresh->modes.empty()) return fail("the spare output has no modes");
  // Lit right of every screen, so nothing is covered until the layout is set.
  auto on = randr_.apply(*now, {CrtcSetting{free_crtc(*now, *fresh),
                                            static_cast<std::int32_t>(now->size.width),
                                            0,
                                            fresh->modes.front(),
                                            XCB_RANDR_ROTATION_ROTATE_0,
                                            {fresh->id}}});
  // The lent modes are handed back and the record is dropped, so a failed add leaves nothing for
  // remove to undo.
  if (!on) {
    for (std::uint32_t id : lent) (void)randr_.delete_output_mode(output.id, id);
    lent_modes_.erase(output.name);
    return on.take_error();
  }
  return output.name;
}

Status XrandrScreens::remove(const std::string& device_name) {
  auto layout = randr_.read();
  if (!layout) return layout.take_error();
  const RandrOutput* output = layout->output(device_name);
  if (output == nullptr) return fail("the output " + device_name + " is gone");
  // Only a lit output is switched off. An unlit one just loses its lent modes.
  if (output->crtc != 0) {
    std::optional<std::uint32_t> primary;
    // The primary is cleared to none in the same change only when this output holds it; otherwise
    // the primary is left alone.
    if (layout->primary == output->id) primary = 0;
    auto off =
        randr_.apply(*layout, {CrtcSetting{output->crtc, 0, 0, 0, XCB_RANDR_ROTATION_ROTATE_0, {}}},
                     std::nullopt, primary);
    // When the switch-off fails, the lent modes and their record are kept, so a later remove can
    // try again.
    if (!off) return off;
  }
  // The lent modes go too, but once an output was lit the server may count them as the
  // output's own and keep them; the output is off either way.
  for (std::uint32_t id : lent_modes_[device_name]) (void)randr_.delete_output_mode(output->id, id);
  lent_modes_.erase(device_name);
  return {};
}

// A single GetMonitors request asks for active monitors only, and each monitor's name atom costs
// one more round trip. A monitor whose name cannot be fetched is skipped. Every output of a
// monitor gets its name, and an output listed under several monitors keeps the last one.
std::map<std::uint32_t, std::string> XrandrScreens::monitor_names() {
  // The names of the monitors the server describes, by the output they show.
  std::map<std::uint32_t, std::string> names;
  xcb_connection_t* c = randr_.connection();
  auto* reply =
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, randr_.root(), 1), nullptr);
  // With no reply, the map stays empty and list leaves every monitor_id empty.
  if (reply == nullptr) return names;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    auto* atom = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, it.data->name), nullptr);
    if (atom == nullptr) continue;
    std::string name(xcb_get_atom_name_name(atom),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(atom)));
    std::free(atom);
    const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(it.data);
    for (int i = 0; i < xcb_randr_monitor_info_outputs_length(it.data); ++i)
      names[outputs[i]] = name;
  }
  std::free(reply);
  return names;
}

std::vector<ScreenEntry> XrandrScreens::list() {
  std::vector<ScreenEntry> screens;
  auto layout = randr_.read();
  if (!layout) return screens;
  // Read after the layout in separate requests, so the two are not one snapshot.
  const auto names = monitor_names();
  for (const auto& output : layout->outputs) {
    const auto* crtc = layout->crtc(output.crtc);
    // Outputs whose CRTC is missing or off are skipped. Outputs cloning one CRTC each appear with
    // the same rectangle.
    if (crtc == nullptr || crtc->mode == 0) continue;
    ScreenEntry entry{output.name, {}, crtc->x, crtc->y, crtc->width, crtc->height};
    if (auto it = names.find(output.id); it != names.end()) entry.monitor_id = it->second;
    screens.push_back(std::move(entry));
  }
  return screens;
}

// Checks the placement against the current layout: the output must exist, be lit, and offer the
// mode when one is given. Nothing reaches the server yet. Duplicate placements for one output are
// all kept, so apply sends several settings for the same CRTC.
Status XrandrScreens::stage(const Placement& placement) {
  auto layout = randr_.read();
  if (!layout) return layout.take_error();
  const RandrOutput* output = layout->output(placement.device_name);
  if (output == nullptr) return fail("no output " + placement.device_name);
  if (output->crtc == 0) return fail(placement.device_name + " is switched off");
  if (placement.mode && std::find(output->modes.begin(), output->modes.end(), placement.mode->id) ==
                            output->modes.end())
    return fail(placement.device_name + " does not offer that mode");
  staged_.push_back(placement);
  return {};
}

Status XrandrScreens::apply() {
  // Emptied before anything can fail, so a failed apply also drops the staged placements and the
  // next stage starts over.
  std::vector<Placement> staged = std::exchange(staged_, {});
  auto layout = randr_.read();
  if (!layout) return layout.take_error();
  std::vector<CrtcSetting> settings;
  std::optional<std::uint32_t> primary;
  for (const auto& p : staged) {
    const RandrOutput* output = layout->output(p.device_name);
    // Checked again, since the layout may have changed between stage and apply.
    if (output == nullptr) return fail("no output " + p.device_name);
    const auto* crtc = layout->crtc(output->crtc);
    if (crtc == nullptr) return fail(p.device_name + " is switched off");
    settings.push_back(
        {crtc->id, p.x, p.y, p.mode ? p.mode->id : crtc->mode, crtc->rotation, crtc->outputs});
    // When several placements ask for primary, the last one wins. When none does, the primary
    // stays unchanged.
    if (p.primary) primary = output->id;
  }
  return randr_.apply(*layout, settings, std::nullopt, primary);
}

bool XrandrScreens::wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  // The deadline is fixed once, so many short waits cannot stretch the bound.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Each look reads the layout afresh, which drops the notices so far: a change that comes
  // after the look still wakes the wait. Notices that keep coming (a desktop re-applying its
  // layout, a driver that reports each probe) do not hold it past its bound.
  while (!done()) {
    // On timeout or a broken connection, done is checked one last time, so a change that has
    // already shown still counts.
    if (std::chrono::steady_clock::now() >= deadline || !randr_.next_change(deadline))
      return done();
  }
  return true;
}

}  // namespace nyro::display
