// The host's guest list with the pipeline, fan-out and display changes that serve it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "host/guest.h"
#include "host/pipeline.h"
#include "host/services.h"
#include "proto/line_sink.h"

namespace nyro::host {

namespace stream {
class Fanout;
}

class Room {
 public:
  Room(std::shared_ptr<stream::Fanout> shared_fanout, proto::LineSink& out, Display& display)
      : fanout(std::move(shared_fanout)), out_(out), display_(display) {}

  std::vector<Guest> guests;  // in order of admission
  std::unique_ptr<Pipeline> pipeline;
  std::shared_ptr<stream::Fanout> fanout;  // lives as long as the host
  bool virtual_screen = false;
  bool mode_change = false;

  // Removes guest `index`: says goodbye, prints the leave lines and, when it was the last
  // guest, stops the pipeline and undoes the display changes.
  void leave(std::size_t index, std::string_view reason);
  // The least of the pipeline's base bitrate and every guest's request; prints "@rate" on a change.
  void apply_rate();
  // Puts back a changed display mode, with its two lines.
  void restore_display();

 private:
  proto::LineSink& out_;
  Display& display_;
};

}  // namespace nyro::host
