/*
 * Adds a virtual screen through a Screens backend and takes it away again. create checks for a
 * spare output, adds one, waits for it to show up as new in the list, picks its mode, and stages
 * it as the main screen at (0, 0) with the others moved aside, all in one apply. The VirtualScreen
 * guard owns the added screen. Moving it hands that duty over, and its destructor or remove
 * switches the screen off and repairs the layout. probe strings these steps into the diagnostic,
 * holding the screen through an injected Sleep.
 */
#include "vdd/virtual_screen.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "vdd/arrange.h"

namespace nyro::vdd {

using display::Screens;
using std::chrono::milliseconds;

// Blocks the calling thread for the whole wait; probe uses it unless a caller passes its own.
Sleep real_sleep() {
  return [](milliseconds wait) { std::this_thread::sleep_for(wait); };
}

// Names lit before add are kept in `before`, so a screen that was already showing cannot pass as
// the new one even if add reports its name.
Result<VirtualScreen> VirtualScreen::create(Screens& screens, proto::LineSink& out,
                                            std::uint32_t width, std::uint32_t height,
                                            std::uint32_t rate) {
  // Checked first, so nothing is switched on when no spare output exists.
  if (!screens.available()) return fail("the X server has no spare output");
  std::vector<std::string> before;
  for (const auto& s : screens.list()) before.push_back(s.device_name);

  auto added = screens.add();
  if (!added)
    return fail("the X server did not switch the spare output on (" + added.error() + ")");
  // From here a failure drops the guard, which switches the screen off again.
  VirtualScreen screen(screens, out, *added);

  // device_name_ is set only when the reported name appears in the list and was not lit before.
  // Until then it stays empty.
  const bool appeared = screens.wait_until(
      [&] {
        for (const auto& s : screens.list()) {
          const bool old = std::find(before.begin(), before.end(), s.device_name) != before.end();
          if (!old && s.device_name == screen.added_) {
            screen.device_name_ = s.device_name;
            return true;
          }
        }
        return false;
      },
      display::kSettleBound);
  // Any fail from here destroys the local guard, whose destructor removes the added screen.
  if (!appeared) return fail("the virtual screen did not appear");

  const auto modes = screens.modes(screen.device_name_);
  // choose_mode gives an index into `modes`, or nothing, and the chosen mode is copied from that
  // index.
  const auto chosen = choose_mode(modes, width, height, rate);
  if (!chosen)
    return fail("the virtual screen has no " + std::to_string(width) + "x" +
                std::to_string(height) + " mode");
  screen.mode_ = modes[*chosen];

  // The new screen is staged first, as primary at (0, 0). If the backend refuses it, nothing else
  // is staged.
  if (auto set = screens.stage({screen.device_name_, 0, 0, screen.mode_, true}); !set)
    return fail("could not set up the virtual screen (" + set.error() + ")");
  // The others move by the width the screen really got, which may differ from the request.
  for (const auto& placement : move_aside(screens.list(), screen.device_name_, screen.mode_.width))
    (void)screens.stage(placement);
  // Refusals of the others' placements are ignored. apply commits every staged change together,
  // and a refusal here also drops the guard.
  if (auto applied = screens.apply(); !applied)
    return fail("the X server refused the new screen layout (" + applied.error() + ")");

  // Settled once the server shows it as the main screen in its mode.
  (void)screens.wait_until(
      [&] {
        // Only the virtual screen's own entry decides. While it is missing, the wait goes on, and
        // a timeout still falls through to the find check below.
        for (const auto& s : screens.list())
          if (s.device_name == screen.device_name_)
            return s.x == 0 && s.y == 0 && s.width == screen.mode_.width &&
                   s.height == screen.mode_.height;
        return false;
      },
      display::kSettleBound);
  if (!screens.find(screen.device_name_)) return fail("cannot find the virtual screen");

  const auto& m = screen.mode_;
  // The printed size and rate come from the mode the server offered, not from the request.
  out.print("[display] virtual screen " + screen.device_name_ + " at " + std::to_string(m.width) +
            "x" + std::to_string(m.height) + " @ " + std::to_string(m.rate) +
            " Hz is now the main screen");
  out.status(
      proto::StatusLine("vscreen").field("w", m.width).field("h", m.height).field("hz", m.rate));
  // Returning moves the guard into the result. The move leaves the local's screens_ null, so its
  // destructor does nothing.
  return screen;
}

// The source's screens_ becomes null so that only one guard ever removes the screen. out_ is not
// owned, so it is just copied.
VirtualScreen::VirtualScreen(VirtualScreen&& other) noexcept
    : screens_(std::exchange(other.screens_, nullptr)),
      out_(other.out_),
      added_(std::move(other.added_)),
      device_name_(std::move(other.device_name_)),
      mode_(other.mode_) {}

// The screen this guard already holds is removed before it takes over the other's.
VirtualScreen& VirtualScreen::operator=(VirtualScreen&& other) noexcept {
  if (this != &other) {
    (void)remove();
    screens_ = std::exchange(other.screens_, nullptr);
    out_ = other.out_;
    added_ = std::move(other.added_);
    device_name_ = std::move(other.device_name_);
    mode_ = other.mode_;
  }
  return *this;
}

VirtualScreen::~VirtualScreen() { (void)remove(); }

// screens_ is cleared before any work, so later calls and the destructor return success at once,
// even after a failed removal.
Status VirtualScreen::remove() {
  if (screens_ == nullptr) return {};
  Screens& screens = *std::exchange(screens_, nullptr);
  auto removed = screens.remove(added_);
  // The wait for the screen to vanish is skipped when the backend refused the removal.
  if (removed)
    (void)screens.wait_until([&] { return !screens.find(added_); }, display::kSettleBound);
  // The layout is repaired whether or not removal worked, so the remaining screens are not left
  // shifted.
  restore_layout(screens);
  if (!removed) {
    out_->print("[display] could not remove the virtual screen " + added_ + " (" + removed.error() +
                ")");
    return removed;
  }
  out_->print("[display] virtual screen removed");
  out_->status(proto::StatusLine("vscreen").word("off"));
  return {};
}

// repair gives the placements still needed, and an empty list means the layout is fine. Stage
// refusals are ignored, and the wait runs only when apply succeeded.
void restore_layout(Screens& screens) {
  const auto placements = repair(screens.list());
  if (placements.empty()) return;
  for (const auto& placement : placements) (void)screens.stage(placement);
  if (screens.apply())
    (void)screens.wait_until([&] { return repair(screens.list()).empty(); }, display::kSettleBound);
}

void probe(Screens& screens, proto::LineSink& out, std::uint32_t width, std::uint32_t height,
           std::uint64_t hold_seconds, Sleep sleep) {
  // version is asked only when a spare output exists, so an unavailable backend prints "not
  // reachable".
  auto version = screens.available() ? screens.version() : std::nullopt;
  if (!version) {
    out.print("spare RandR output: not reachable");
    return;
  }
  out.print("spare RandR output found (version " + *version + ")");
  out.print("screens before: " + list_text(screens.list()));
  auto screen = VirtualScreen::create(screens, out, width, height, 60);
  if (!screen) {
    out.print("failed: " + screen.error());
    // A failed create may already have moved screens, so the layout is repaired here too.
    restore_layout(screens);
    return;
  }
  out.print("screens with the virtual one: " + list_text(screens.list()));
  out.print("virtual screen modes:");
  for (const auto& line : mode_lines(screens.modes(screen->device_name())))
    out.print("  " + line);
  // A hold longer than a wait can count is as good as forever.
  constexpr auto longest = static_cast<std::uint64_t>(milliseconds::max().count() / 1000);
  // longest is the most seconds whose milliseconds still fit in the rep, so hold_seconds * 1000
  // cannot overflow. For example, 5 gives 5000 ms, and anything above longest sleeps
  // milliseconds::max().
  sleep(hold_seconds > longest ? milliseconds::max()
                               : milliseconds(static_cast<milliseconds::rep>(hold_seconds * 1000)));
  // The removal waits until the server shows the screen gone and the layout repaired.
  (void)screen->remove();
  // By now remove has waited for the screen to go and the layout to be repaired, so this list
  // shows the final state.
  out.print("screens after: " + list_text(screens.list()));
}

}  // namespace nyro::vdd
