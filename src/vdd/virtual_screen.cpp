#include "vdd/virtual_screen.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "vdd/arrange.h"

namespace nyro::vdd {

using std::chrono::milliseconds;

Sleep real_sleep() {
  return [](milliseconds wait) { std::this_thread::sleep_for(wait); };
}

Result<VirtualScreen> VirtualScreen::create(Screens& screens, proto::LineSink& out,
                                            std::uint32_t width, std::uint32_t height,
                                            std::uint32_t rate, Sleep sleep) {
  if (!screens.available()) return fail("the X server has no spare output");
  std::vector<std::string> before;
  for (const auto& s : screens.list()) before.push_back(s.device_name);

  auto added = screens.add();
  if (!added)
    return fail("the X server did not switch the spare output on (" + added.error() + ")");
  // From here a failure drops the guard, which switches the screen off again.
  VirtualScreen screen(screens, out, std::move(sleep), *added);

  for (int attempt = 0; attempt < 50 && screen.device_name_.empty(); ++attempt) {
    screen.sleep_(milliseconds(100));
    for (const auto& s : screens.list()) {
      const bool old = std::find(before.begin(), before.end(), s.device_name) != before.end();
      if (!old && s.device_name == screen.added_) {
        screen.device_name_ = s.device_name;
        break;
      }
    }
  }
  if (screen.device_name_.empty()) return fail("the virtual screen did not appear");

  const auto modes = screens.modes_of(screen.device_name_);
  const auto chosen = choose_mode(modes, width, height, rate);
  if (!chosen)
    return fail("the virtual screen has no " + std::to_string(width) + "x" +
                std::to_string(height) + " mode");
  screen.mode_ = modes[*chosen];

  if (auto set = screens.stage({screen.device_name_, 0, 0, screen.mode_, true}); !set)
    return fail("could not set up the virtual screen (" + set.error() + ")");
  // The others move by the width the screen really got, which may differ from the request.
  for (const auto& placement : move_aside(screens.list(), screen.device_name_, screen.mode_.width))
    (void)screens.stage(placement);
  if (auto applied = screens.apply(); !applied)
    return fail("the X server refused the new screen layout (" + applied.error() + ")");

  screen.sleep_(milliseconds(800));
  if (!screens.find(screen.device_name_)) return fail("cannot find the virtual screen");

  const auto& m = screen.mode_;
  out.print("[display] virtual screen " + screen.device_name_ + " at " + std::to_string(m.width) +
            "x" + std::to_string(m.height) + " @ " + std::to_string(m.rate) +
            " Hz is now the main screen");
  out.status(
      proto::StatusLine("vscreen").field("w", m.width).field("h", m.height).field("hz", m.rate));
  return screen;
}

VirtualScreen::VirtualScreen(VirtualScreen&& other) noexcept
    : screens_(std::exchange(other.screens_, nullptr)),
      out_(other.out_),
      sleep_(std::move(other.sleep_)),
      added_(std::move(other.added_)),
      device_name_(std::move(other.device_name_)),
      mode_(other.mode_) {}

VirtualScreen& VirtualScreen::operator=(VirtualScreen&& other) noexcept {
  if (this != &other) {
    (void)remove();
    screens_ = std::exchange(other.screens_, nullptr);
    out_ = other.out_;
    sleep_ = std::move(other.sleep_);
    added_ = std::move(other.added_);
    device_name_ = std::move(other.device_name_);
    mode_ = other.mode_;
  }
  return *this;
}

VirtualScreen::~VirtualScreen() { (void)remove(); }

Status VirtualScreen::remove() {
  if (screens_ == nullptr) return {};
  Screens& screens = *std::exchange(screens_, nullptr);
  auto removed = screens.remove(added_);
  sleep_(milliseconds(500));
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

void restore_layout(Screens& screens) {
  const auto placements = repair(screens.list());
  if (placements.empty()) return;
  for (const auto& placement : placements) (void)screens.stage(placement);
  (void)screens.apply();
}

void probe(Screens& screens, proto::LineSink& out, std::uint32_t width, std::uint32_t height,
           std::uint64_t hold_seconds, Sleep sleep) {
  auto version = screens.available() ? screens.version() : std::nullopt;
  if (!version) {
    out.print("spare RandR output: not reachable");
    return;
  }
  out.print("spare RandR output found (version " + *version + ")");
  out.print("screens before: " + list_text(screens.list()));
  auto screen = VirtualScreen::create(screens, out, width, height, 60, sleep);
  if (!screen) {
    out.print("failed: " + screen.error());
    restore_layout(screens);
    return;
  }
  out.print("screens with the virtual one: " + list_text(screens.list()));
  out.print("virtual screen modes:");
  for (const auto& line : mode_lines(screens.modes_of(screen->device_name())))
    out.print("  " + line);
  sleep(std::chrono::seconds(hold_seconds));
  (void)screen->remove();
  sleep(std::chrono::seconds(1));
  out.print("screens after: " + list_text(screens.list()));
}

}  // namespace nyro::vdd
