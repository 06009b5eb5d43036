/*
 * Implements the guard that owns one switched screen and the function that makes the switch.
 * match_player goes from window to output, current mode, mode list and pick, then switches,
 * reports, waits for the server to settle and wraps what the switch replaced in a ModeChange. That
 * guard's destructor or restore puts the screen back once. A null `screens_` marks a guard that
 * owns nothing, being moved from or already restored.
 */
#include "display/mode_change.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace nyro::display {

namespace {
std::string size_text(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}
}  // namespace

// The source is left with a null `screens_`, so only the new guard restores the screen.
ModeChange::ModeChange(ModeChange&& other) noexcept
    : screens_(std::exchange(other.screens_, nullptr)),
      out_(other.out_),
      saved_(std::move(other.saved_)) {}

ModeChange& ModeChange::operator=(ModeChange&& other) noexcept {
  if (this != &other) {
    (void)restore();
    screens_ = std::exchange(other.screens_, nullptr);
    out_ = other.out_;
    saved_ = std::move(other.saved_);
  }
  return *this;
}

ModeChange::~ModeChange() { (void)restore(); }

Status ModeChange::restore() {
  if (screens_ == nullptr) return {};
  // Cleared before the call, so a failed restore is not retried by later calls or by the
  // destructor.
  Screens* screens = std::exchange(screens_, nullptr);
  auto restored = screens->restore(saved_);
  if (!restored) {
    out_->print("[display] could not restore the screen " + saved_.output + " (" +
                restored.error() + ")");
    return restored;
  }
  out_->print("[display] screen restored");
  out_->status(proto::StatusLine("display").word("restored"));
  return {};
}

std::optional<ModeChange> match_player(Screens& screens, proto::LineSink& out, std::int64_t window,
                                       std::uint32_t width, std::uint32_t height,
                                       std::uint32_t rate) {
  auto output = screens.output_of_window(window);
  if (!output) return std::nullopt;
  auto current = screens.current(*output);
  if (!current) return std::nullopt;
  const auto modes = screens.modes(*output);
  auto chosen = pick(modes, *current, width, height, rate);
  if (!chosen) return std::nullopt;
  const Mode& mode = modes[*chosen];
  // Only the size is compared, so a mode that differs from the current one only in rate switches
  // nothing.
  if (mode.width == current->width && mode.height == current->height) return std::nullopt;
  auto saved = screens.switch_to(*output, mode);
  if (!saved) {
    out.print("[display] could not switch to " + size_text(mode.width, mode.height) + " (" +
              saved.error() + ")");
    return std::nullopt;
  }
  out.print("[display] screen switched to " + size_text(mode.width, mode.height) + " @ " +
            std::to_string(mode.rate) + " Hz for the player");
  out.status(proto::StatusLine("display")
                 .field("w", mode.width)
                 .field("h", mode.height)
                 .field("hz", mode.rate));
  // The capture that follows starts from the new mode; one that does not show in time is
  // captured as it comes.
  (void)screens.wait_until(
      [&] {
        auto now = screens.current(*output);
        return now && now->width == mode.width && now->height == mode.height;
      },
      kSettleBound);
  // Returned even when the wait ran out, since the switch itself succeeded.
  return ModeChange(screens, out, std::move(*saved));
}

void list_modes(Screens& screens, proto::LineSink& out) {
  // Window 0 stands for the desktop.
  auto output = screens.output_of_window(0);
  if (!output) return;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> triples;
  for (const auto& m : screens.modes(*output)) triples.emplace_back(m.width, m.height, m.rate);
  std::sort(triples.begin(), triples.end());
  // Sorting by width, height, then rate puts equal triples side by side, so unique drops modes
  // that differ only in id or depth.
  triples.erase(std::unique(triples.begin(), triples.end()), triples.end());
  if (auto now = screens.current(*output))
    out.print("now: " + size_text(now->width, now->height) + " @ " + std::to_string(now->rate) +
              " Hz");
  for (const auto& [w, h, r] : triples) out.print(size_text(w, h) + " @ " + std::to_string(r));
}

}  // namespace nyro::display
