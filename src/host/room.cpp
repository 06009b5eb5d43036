/*
 * Keeps the admitted guests in admission order and the one pipeline they all share. serve starts
 * that pipeline for the first guest, with any virtual screen or display mode the settings ask for,
 * or restarts it when restart_need finds it unfit for a newcomer. leave undoes all of it once the
 * last guest is gone. The fanout is made once and outlives every pipeline, so join and leave only
 * add or remove links.
 */
#include "host/room.h"

#include <algorithm>
#include <string>

#include "host/stream/fanout.h"
#include "settings/source.h"

namespace nyro::host {

Room::Room(proto::LineSink& out, Display& display, MediaThreads& media,
           stream::WindowSystem& windows, const settings::Source& settings,
           std::optional<bool> fec)
    : out_(out),
      display_(display),
      media_(media),
      windows_(windows),
      settings_(settings),
      fec_(fec),
      fanout_(std::make_shared<stream::Fanout>()) {}

// An index from either find stays valid only until the next leave, which shifts later guests down.
std::optional<std::size_t> Room::find_peer(const proto::SocketAddress& peer) const {
  for (std::size_t i = 0; i < guests_.size(); ++i)
    if (guests_[i].link->peer() == peer) return i;
  return std::nullopt;
}

std::optional<std::size_t> Room::find_token(std::uint64_t token) const {
  for (std::size_t i = 0; i < guests_.size(); ++i)
    if (guests_[i].token == token) return i;
  return std::nullopt;
}

void Room::join(Guest guest) {
  fanout_->add(guest.link);
  guests_.push_back(std::move(guest));
}

void Room::leave(std::size_t index, std::string_view reason) {
  if (index >= guests_.size()) return;
  // The guest is moved out before the erase so it stays alive for the goodbye and the lines below.
  Guest guest = std::move(guests_[index]);
  guests_.erase(guests_.begin() + static_cast<std::ptrdiff_t>(index));
  // Taken off the fanout first, so the stream stops going to the link that is then told Bye.
  fanout_->remove(guest.link.get());
  guest.link->send(proto::PacketKind::Bye, {});
  out_.print("[host] " + guest.label + " (" + guest.link->peer().ip_text() + ") left" +
             std::string(reason));
  out_.status(proto::StatusLine("left").field("token", guest.token));
  guest = Guest{};  // pads unplugged, microphone closed, link released
  if (!guests_.empty()) return;
  // The teardown runs in the reverse of start's order: the pipeline first, then the mode, then the
  // virtual screen.
  stop_pipeline(std::move(pipeline_));
  mode_change_.reset();     // puts the screen's mode back, with its lines
  virtual_screen_.reset();  // takes the virtual screen away, with its lines
  out_.status(proto::StatusLine("ended"));
}

// Always the last index, so no erase has to shift guests.
void Room::leave_all(std::string_view reason) {
  while (!guests_.empty()) leave(guests_.size() - 1, reason);
}

// A zero request means none. Example: a base of 20000 with requests 0, 8000 and 12000 gives 8000;
// the capture loop picks up the pending value at its next submit.
void Room::apply_rate() {
  if (!pipeline_) return;
  std::uint32_t effective = pipeline_->config.bitrate_kbps;
  for (const auto& g : guests_)
    if (g.requested_rate != 0) effective = std::min(effective, g.requested_rate);
  if (effective == pipeline_->applied_rate) return;
  pipeline_->applied_rate = effective;
  pipeline_->shared->pending_bitrate_kbps = effective;
  out_.status(proto::StatusLine("rate")
                  .field("kbps", effective)
                  .field("full", pipeline_->config.bitrate_kbps));
}

void Room::serve(const std::string& label, const StreamConfig& wish, const stream::Target& target) {
  if (pipeline_) {
    const auto& running = pipeline_->config;
    // A running stream keeps its config unless restart_need objects to the newcomer's codec or
    // colour wish.
    if (auto need = restart_need(running, wish.hevc, wish.full_color)) {
      out_.print("[host] " + label + " needs " + std::string(*need) + ": restarting the stream");
      auto config = restarted_config(running, wish.hevc);
      stop_pipeline(std::move(pipeline_));
      pipeline_ = start_pipeline(media_, out_, fanout_, config, target, fec_);
    }
  } else {
    StreamConfig config = stream_config_for(wish);
    if (config.hevc && !media_.encodes_hevc()) {
      // The stream will be H.264 (the pipeline says so as it falls back): sized within H.264's
      // limits, not HEVC's, and admitted at that size.
      StreamConfig h264 = wish;
      h264.hevc = false;
      const StreamConfig boxed = stream_config_for(h264);
      // Only the size is taken from the H.264 boxing; everything else stays as stream_config_for
      // gave it for HEVC.
      config.width = boxed.width;
      config.height = boxed.height;
    }
    start(config, target);
  }
  // The key frame lets the newcomer start decoding at once.
  if (pipeline_) pipeline_->shared->keyframe_request = true;
}

void Room::retarget(const stream::Target& target) {
  if (!pipeline_) return;
  auto& shared = *pipeline_->shared;
  {
    std::lock_guard lock(shared.target_mu);
    shared.target = target;
  }
  // Set after the lock is released, so a reader that sees the flag finds the new target.
  shared.target_changed = true;
}

void Room::start(const StreamConfig& config, const stream::Target& target) {
  const auto settings = settings_.load();
  // A virtual screen is made only for whole-screen targets, and any old one goes first.
  if (settings.on("virtual_display") && target.whole_screen()) {
    virtual_screen_.reset();
    auto made = [&]() -> Result<vdd::VirtualScreen> {
      auto screens = display_.screens();
      if (!screens) return screens.take_error();
      return vdd::VirtualScreen::create(**screens, out_, config.width, config.height,
                                        config.frame_rate);
    }();
    if (made) {
      virtual_screen_.emplace(std::move(*made));
    } else {
      out_.print("[host] virtual screen unavailable (" + made.error() +
                 "): streaming the real screen");
      out_.status(proto::StatusLine("vscreen").word("error"));
    }
  }
  // Mode matching runs only when no virtual screen was made.
  if (!virtual_screen_ && settings.on("match_res")) {
    const std::int64_t window = matched_window(target);
    // An earlier change goes first, so the match starts from the screen's own mode.
    mode_change_.reset();
    // The match waits until the server shows the new mode.
    if (auto screens = display_.screens())
      mode_change_ = display::match_player(**screens, out_, window, config.width, config.height,
                                           config.frame_rate);
  }
  pipeline_ = start_pipeline(media_, out_, fanout_, config, target, fec_);
}

std::int64_t Room::matched_window(const stream::Target& target) {
  if (target.window != 0 && windows_.is_window(target.window)) return target.window;
  if (!target.exe.empty())
    if (auto best = windows_.find_by_exe(target.exe)) return best->window_id;
  return target.window;
}

}  // namespace nyro::host
