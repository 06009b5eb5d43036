// The host's guests and the pipeline that serves them: its start for the first guest, its
// restart for a newcomer that cannot decode it, the display changes made for it, and their undoing
// when the last guest goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/mode_change.h"
#include "host/admission.h"
#include "host/guest.h"
#include "host/pipeline.h"
#include "host/services.h"
#include "host/stream/shared.h"
#include "host/stream/window_system.h"
#include "proto/line_sink.h"
#include "proto/socket_address.h"
#include "settings/source.h"
#include "vdd/virtual_screen.h"

namespace nyro::host {

namespace stream {
class Fanout;
}

class Room {
 public:
  // `settings` is read at each stream start; `fec` forces parity on or off (none: per link).
  Room(proto::LineSink& out, Display& display, MediaThreads& media, stream::WindowSystem& windows,
       const settings::Source& settings, std::optional<bool> fec = std::nullopt);
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // In order of admission.
  const std::vector<Guest>& guests() const { return guests_; }
  Guest& guest(std::size_t index) { return guests_[index]; }
  std::optional<std::size_t> find_peer(const proto::SocketAddress& peer) const;
  std::optional<std::size_t> find_token(std::uint64_t token) const;

  // Adds an admitted guest; its link gets the stream from now on.
  void join(Guest guest);
  // Removes guest `index`: says goodbye, prints the leave lines and, when it was the last
  // guest, stops the pipeline and undoes the display changes.
  void leave(std::size_t index, std::string_view reason);
  // Removes every guest, the last one first, each as `leave` does.
  void leave_all(std::string_view reason);
  // The least of the pipeline's base bitrate and every guest's request; prints "@rate" on a change.
  void apply_rate();

  // The running pipeline, if any.
  const Pipeline* pipeline() const { return pipeline_.get(); }
  // Makes the stream serve a newcomer called `label`: started for its wish when none runs
  // (with a virtual screen or the player's display mode when the settings ask for them),
  // restarted when it cannot decode the running one. A key frame follows either way.
  void serve(const std::string& label, const StreamConfig& wish, const stream::Target& target);
  // The pipeline captures `target` from now on.
  void retarget(const stream::Target& target);

 private:
  void start(const StreamConfig& config, const stream::Target& target);
  // The window whose monitor is matched to the player: the shared window while it lives, else
  // the best window of the shared program, else the shared window, else the desktop (0).
  std::int64_t matched_window(const stream::Target& target);

  proto::LineSink& out_;
  Display& display_;
  MediaThreads& media_;
  stream::WindowSystem& windows_;
  const settings::Source& settings_;
  const std::optional<bool> fec_;
  std::vector<Guest> guests_;
  std::unique_ptr<Pipeline> pipeline_;
  std::shared_ptr<stream::Fanout> fanout_;  // lives as long as the host
  // Dropped in the reverse order: the mode change before the virtual screen.
  std::optional<vdd::VirtualScreen> virtual_screen_;
  std::optional<display::ModeChange> mode_change_;
};

}  // namespace nyro::host
