#include "host/room.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "host/stream/fanout.h"
#include "settings/settings.h"

namespace nyro::host {

Room::Room(proto::LineSink& out, Display& display, MediaThreads& media,
           stream::WindowSystem& windows)
    : out_(out),
      display_(display),
      media_(media),
      windows_(windows),
      fanout_(std::make_shared<stream::Fanout>()) {}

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
  Guest guest = std::move(guests_[index]);
  guests_.erase(guests_.begin() + static_cast<std::ptrdiff_t>(index));
  fanout_->remove(guest.link.get());
  guest.link->send(proto::PacketKind::Bye, {});
  out_.print("[host] " + guest.label + " (" + guest.link->peer().ip_text() + ") left" +
             std::string(reason));
  out_.status(proto::StatusLine("left").field("token", guest.token));
  guest = Guest{};  // pads unplugged, microphone closed, link released
  if (!guests_.empty()) return;
  stop_pipeline(std::move(pipeline_));
  if (mode_change_) restore_display();
  if (virtual_screen_) {
    display_.release_virtual_screen();
    virtual_screen_ = false;
  }
  out_.status(proto::StatusLine("ended"));
}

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

void Room::serve(const std::string& label, const StreamWish& wish, const stream::Target& target) {
  if (pipeline_) {
    const auto& running = pipeline_->config;
    if (auto need = restart_need(running, wish.hevc, wish.full_color)) {
      out_.print("[host] " + label + " needs " + std::string(*need) + ": restarting the stream");
      auto config = restarted_config(running, wish.hevc);
      stop_pipeline(std::move(pipeline_));
      pipeline_ = start_pipeline(media_, out_, fanout_, config, target);
    }
  } else {
    start(stream_config_for(wish), target);
  }
  if (pipeline_) pipeline_->shared->keyframe_request = true;
}

void Room::retarget(const stream::Target& target) {
  if (!pipeline_) return;
  auto& shared = *pipeline_->shared;
  {
    std::lock_guard lock(shared.target_mu);
    shared.target = target;
  }
  shared.target_changed = true;
}

void Room::start(const StreamConfig& config, const stream::Target& target) {
  const auto settings = settings::Settings::load();
  if (settings.on("virtual_display") && target.whole_screen()) {
    auto made = display_.create_virtual_screen(config.width, config.height, config.frame_rate);
    if (made) {
      if (virtual_screen_) display_.release_virtual_screen();
      virtual_screen_ = true;
    } else {
      out_.print("[host] virtual screen unavailable (" + made.error() +
                 "): streaming the real screen");
      out_.status(proto::StatusLine("vscreen").word("error"));
    }
  }
  if (!virtual_screen_ && settings.on("match_res")) {
    if (mode_change_) restore_display();
    // The window whose monitor is matched: the shared window while it lives, else the best
    // window of the shared program, else the shared window, else the desktop.
    std::int64_t window = target.window;
    if (target.window == 0 || !windows_.is_window(target.window)) {
      if (auto best = target.exe.empty() ? std::nullopt : windows_.find_by_exe(target.exe))
        window = best->window_id;
    }
    if (display_.match_player(window, config.width, config.height, config.frame_rate)) {
      mode_change_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // let the display settle
    }
  }
  pipeline_ = start_pipeline(media_, out_, fanout_, config, target);
}

void Room::restore_display() {
  display_.restore();
  mode_change_ = false;
  out_.print("[display] screen restored");
  out_.status(proto::StatusLine("display").word("restored"));
}

}  // namespace nyro::host
