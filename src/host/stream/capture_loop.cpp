#include "host/stream/capture_loop.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/encoder/encoder.h"
#include "host/stream/encode_thread.h"
#include "host/stream/gpu_vendor.h"
#include "host/stream/letterbox.h"
#include "host/stream/pacing.h"
#include "host/stream/surfaces.h"
#include "host/stream/target_check.h"
#include "picture/black.h"
#include "picture/row_gate.h"
#include "proto/now.h"
#include "proto/status.h"

namespace nyro::host::stream {
namespace {

using std::chrono::seconds;
using Time = Clock::time_point;

}  // namespace

Result<ChosenEncoder> choose_encoder(const StreamConfig& config, std::uint32_t vendor,
                                     proto::LineSink& out) {
  auto params = [&](bool hevc, picture::PixelFormat input, std::uint32_t profile) {
    StreamConfig stream = config;
    stream.hevc = hevc;
    stream.full_color = input == picture::PixelFormat::Yuv444;
    return encoder::Params{stream, input, profile};
  };
  if (config.hevc && config.full_color) {
    auto built = encoder::Encoder::build(
        params(true, picture::PixelFormat::Yuv444, encoder::kHevcMain444), vendor);
    if (built) return ChosenEncoder{*built, true};
    out.print("[stream] 4:4:4 encoder unavailable (" + built.error() + "), using 4:2:0");
  }
  if (config.hevc) {
    auto built = encoder::Encoder::build(
        params(true, picture::PixelFormat::Nv12, encoder::kHevcMain), vendor);
    if (built) return ChosenEncoder{*built, false};
    out.print("[stream] HEVC encoder unavailable (" + built.error() + "), using H.264");
  }
  auto built = encoder::Encoder::build(
      params(false, picture::PixelFormat::Nv12, encoder::kH264High), vendor);
  if (!built) return built.context("encoder setup");
  return ChosenEncoder{*built, false};
}

namespace {

// Starts the conversion of ring picture `index` once a grab says which rows it reads: those rows
// join every ring picture's stale rows, and this picture's are converted as they come in.
class Following final : public GrabListener {
 public:
  Following(Surfaces& surfaces, std::size_t index, const picture::Picture& screen,
            picture::RowGate& gate)
      : surfaces_(surfaces), index_(index), screen_(screen), gate_(gate) {}

  void reading(const std::vector<RowBand>& rows) override {
    if (started_) return;
    std::int32_t count = 0;
    for (const RowBand& band : rows) count += band.last - band.first;
    if (!surfaces_.converter->worth_following(count)) return;  // converted after the grab
    surfaces_.stale.changed(rows);
    gate_.plan(rows);
    lag_ = surfaces_.stale.take(index_);
    started_ = true;
    start_ = surfaces_.converter->start_following(screen_, surfaces_.ring[index_],
                                                  lag_ ? &*lag_ : nullptr, gate_);
  }

  void final_up_to(std::int32_t row) override { gate_.reach(row); }

  bool started() const { return started_; }

  // Waits for the conversion's end; the gate must be at its end or aborted.
  Status finish() {
    if (!start_) return start_;
    return surfaces_.converter->finish();
  }

 private:
  Surfaces& surfaces_;
  std::size_t index_;
  const picture::Picture& screen_;
  picture::RowGate& gate_;
  bool started_ = false;
  Status start_;
  std::optional<std::vector<RowBand>> lag_;  // the rows the conversion brings up to date
};

class CaptureLoop {
 public:
  CaptureLoop(std::shared_ptr<Shared> shared, const StreamConfig& config, proto::LineSink& out,
              const CaptureOpener& open_capture, WindowSystem& windows, const Clock& clock,
              std::unique_ptr<ScreenCapture> capture, ChosenEncoder chosen,
              std::shared_ptr<InputRequests> requests)
      : shared_(std::move(shared)),
        config_(config),
        out_(out),
        open_capture_(open_capture),
        clock_(clock),
        capture_(std::move(capture)),
        encoder_(std::move(chosen.encoder)),
        full_colour_(chosen.full_colour),
        requests_(std::move(requests)),
        check_(windows),
        pacing_(pacing_for(config.frame_rate)) {}

  Status build_surfaces() {
    auto made = make_surfaces(picture_width(), picture_height(), config_, full_colour_);
    if (!made) return made.take_error();
    surfaces_ = std::move(*made);
    applied_ = false;
    return {};
  }

  Status loop() {
    const Time start = clock_.now();
    last_submit_ = start - seconds(4);
    slot_ = FrameSlot{last_submit_, last_submit_};
    last_check_ = start - seconds(4);
    while (!shared_->stop.load()) {
      auto request = requests_->recv_for(kRequestWait);
      if (!request) {
        if (requests_->closed()) break;  // the encoder's thread has ended
        continue;
      }
      bool submitted = false;
      while (!submitted && !shared_->stop.load()) {
        auto step = one_step();
        if (!step) return step.take_error();
        submitted = *step;
      }
    }
    return {};
  }

 private:
  std::uint32_t picture_width() const { return static_cast<std::uint32_t>(output_.width()); }
  std::uint32_t picture_height() const { return static_cast<std::uint32_t>(output_.height()); }

  // Looks for a new picture and submits one when it is due. True once a surface went out.
  Result<bool> one_step() {
    if (shared_->target_changed.exchange(false)) {
      last_check_ = clock_.now() - seconds(4);
      check_.forget_front();
    }
    if (clock_.now() - last_check_ >= kTargetCheckEvery) {
      const TargetView view = check_.run(*shared_, output_, capture_->monitors());
      last_check_ = clock_.now();
      if (!view.move_to) {
        apply_target(view);
      } else if (auto moved = open_capture_(CaptureWish{view.move_to, true}); moved) {
        // The shared window went to another monitor: follow it. Nothing goes out before the next
        // check has cut the window out of the new monitor's picture.
        if (Status s = replace_capture(std::move(*moved)); !s) return s.take_error();
        return false;
      } else {
        apply_target(TargetView{});  // that monitor cannot be captured
      }
    }
    auto changed = capture_->wait_for_change(poll_wait());
    if (!changed) {
      if (auto reopened = reopen(); !reopened) return reopened.take_error();
      return false;
    }
    if (*changed) {
      fresh_ = true;
      captured_ = true;
      unread_ = true;
    }
    const bool missing = view_.state == TargetState::Missing;
    const Time now = clock_.now();
    const SubmitInputs in{
        missing,        captured_, fresh_, shared_->keyframe_request.load(), now - last_submit_,
        slot_.due - now};
    if (!submit_due(in, pacing_)) return false;
    return submit(missing, now);
  }

  // How long to look for a new picture: one poll step, but no further than the next frame slot
  // once a new picture is waiting for it, so that it goes out on time.
  std::chrono::microseconds poll_wait() const {
    if (!fresh_) return kPollStep;
    const auto to_slot = slot_.due - clock_.now();
    if (to_slot <= Clock::duration::zero()) return std::chrono::microseconds(0);
    return std::min<std::chrono::microseconds>(
        kPollStep, std::chrono::ceil<std::chrono::microseconds>(to_slot));
  }

  // `start` is when the submit decision was taken: the next frame slot counts from it.
  Result<bool> submit(bool missing, Time start) {
    // The picture's time is taken before it is read and converted: both take real time here.
    const std::uint64_t capture_us = proto::now_us();
    // The ring turns only when a picture is written into it: a grab that fails leaves it, so
    // failures in a row never bring it round to a picture the encoder still holds.
    const std::size_t index = surfaces_.next;
    const picture::Picture& surface = surfaces_.ring[index];
    if (missing) {
      picture::fill_black(surface);
      surfaces_.stale.whole(index);
    } else {
      bool converted = false;
      if (unread_) {
        // Where it can, the conversion starts as soon as the grab says which rows it reads and
        // works through them while the rest are still being read.
        std::optional<Following> following;
        if (!surfaces_.full && surfaces_.converter->follows_rows()) {
          following.emplace(surfaces_, index, capture_->picture(), gate_);
        }
        const Status grab = capture_->grab(following ? &*following : nullptr);
        Status conversion;
        if (following && following->started()) {
          if (!grab) gate_.abort();
          gate_.reach(picture_height());
          conversion = following->finish();
          converted = true;
        }
        if (!grab) {
          // Rows of the ring picture may come from a half-read screen.
          if (converted) surfaces_.stale.whole(index);
          if (auto reopened = reopen(); !reopened) return reopened.take_error();
          return false;
        }
        if (!converted) surfaces_.stale.changed(capture_->grabbed_rows());
        unread_ = false;
        if (!conversion) {
          surfaces_.stale.whole(index);
          return conversion.context("convert");
        }
      }
      if (!converted) {
        if (Status s = convert_screen(surface, index); !s) return s.take_error();
      }
    }
    surfaces_.next = (index + 1) % kRingSize;

    const std::uint32_t kbps = shared_->pending_bitrate_kbps.exchange(0);
    if (kbps != 0 && encoder_->can_change_bitrate()) {
      encoder_->set_bitrate_kbps(kbps);
    }
    // Every encoder here can start a keyframe on request, with or without a rate change.
    if (shared_->keyframe_request.exchange(false)) encoder_->force_keyframe();

    if (Status s = encoder_->submit(surface, capture_us); !s) {
      return s.context("encoder input");
    }
    last_submit_ = start;
    slot_ = next_slot(slot_, start, pacing_);
    fresh_ = false;
    return true;
  }

  // Writes the screen picture into ring picture `index` (surface) after the grab.
  Status convert_screen(const picture::Picture& surface, std::size_t index) {
    const picture::Picture& screen = capture_->picture();
    if (!surfaces_.full) {
      if (Status s = convert_into(screen, surface, index); !s) return s.context("convert");
      return {};
    }
    const FullPath& full = *surfaces_.full;
    if (surfaces_.converter->one_to_one()) {
      // Nothing to cut or scale: the full-colour step reads the screen picture itself instead
      // of a copy of it.
      full.colour.convert(screen, surface, config_.width, config_.height);
      return {};
    }
    if (Status s = surfaces_.converter->convert(screen, full.intermediate); !s) {
      return s.context("scale");
    }
    full.colour.convert(full.intermediate, surface, config_.width, config_.height);
    return {};
  }

  // Brings ring picture `index` up to date with the screen picture: only the rows that changed
  // since it was last written, when the converter can do rows alone.
  Status convert_into(const picture::Picture& screen, const picture::Picture& surface,
                      std::size_t index) {
    const auto lag = surfaces_.stale.take(index);
    const Status s = lag ? surfaces_.converter->convert_rows(screen, surface, *lag)
                         : surfaces_.converter->convert(screen, surface);
    if (!s) surfaces_.stale.whole(index);
    return s;
  }

  // The capture was lost (screen size changed, server gone): wait, then open it again. While that
  // fails the old capture stays and the next step tries again.
  Status reopen() {
    std::this_thread::sleep_for(kReopenDelay);
    auto opened = open_capture_(CaptureWish{output_, false});
    if (!opened) return {};
    return replace_capture(std::move(*opened));
  }

  // A new capture: new surfaces for its size, a keyframe, and a target check at once.
  Status replace_capture(std::unique_ptr<ScreenCapture> capture) {
    capture_ = std::move(capture);
    output_ = capture_->output();
    if (Status s = build_surfaces(); !s) return s;
    shared_->keyframe_request = true;
    last_check_ = clock_.now() - seconds(4);
    // The screen as it is now is the new capture's first picture.
    fresh_ = captured_ = unread_ = true;
    return {};
  }

  // Publishes what a target check found and points the converter at it.
  void apply_target(const TargetView& view) {
    const bool state_changed = !printed_ || view.state != view_.state;
    if (view.state == TargetState::Missing) {
      std::lock_guard lock(shared_->mapping_mu);
      shared_->mapping = Mapping{};
    } else {
      const Rect content =
          letterbox(view.source.width(), view.source.height(), config_.width, config_.height);
      if (!applied_ || view.source != source_ || content != content_) {
        surfaces_.converter->set_source_rect(
            Rect{view.source.left - output_.left, view.source.top - output_.top,
                 view.source.right - output_.left, view.source.bottom - output_.top});
        surfaces_.converter->set_dest_rect(content);
        surfaces_.stale.all();
        source_ = view.source;
        content_ = content;
        applied_ = true;
      }
      std::lock_guard lock(shared_->mapping_mu);
      shared_->mapping = Mapping{config_.width,
                                 config_.height,
                                 content.left,
                                 content.top,
                                 content.right,
                                 content.bottom,
                                 view.source.left,
                                 view.source.top,
                                 view.source.right,
                                 view.source.bottom,
                                 true};
    }
    view_ = view;
    if (state_changed) {
      out_.status(proto::StatusLine("target").field("state", state_word(view.state)));
      printed_ = true;
    }
  }

 public:
  void set_output(const Rect& output) { output_ = output; }

 private:
  std::shared_ptr<Shared> shared_;
  const StreamConfig config_;
  proto::LineSink& out_;
  const CaptureOpener& open_capture_;
  const Clock& clock_;
  std::unique_ptr<ScreenCapture> capture_;
  std::shared_ptr<encoder::VideoEncoder> encoder_;
  bool full_colour_;
  std::shared_ptr<InputRequests> requests_;
  TargetCheck check_;
  Pacing pacing_;
  picture::RowGate gate_;  // how far the grab that a conversion follows got
  Surfaces surfaces_;
  Rect output_;

  // The start of the last submit, the slot of the next new picture, the last target check.
  Time last_submit_{}, last_check_{};
  FrameSlot slot_;
  TargetView view_{};  // starts missing
  bool printed_ = false;
  bool applied_ = false;  // source_ and content_ are set on the converter
  Rect source_, content_;
  // The picture on the screen when the capture opens counts as a new one.
  bool fresh_ = true, captured_ = true;
  // The screen changed since the picture was last read. Black frames leave it set: the picture
  // shown after them must be the screen as it is then.
  bool unread_ = true;
};

}  // namespace

Status run_inner(std::shared_ptr<Fanout> fanout, std::shared_ptr<Shared> shared,
                 const StreamConfig& config, proto::LineSink& out,
                 const CaptureOpener& open_capture, WindowSystem& windows, const Clock& clock,
                 const EncoderChooser& choose) {
  auto capture = open_capture(CaptureWish{});
  if (!capture) return capture.context("open capture");
  const Rect output = (*capture)->output();

  auto chosen = choose(config, gpu_vendor(), out);
  if (!chosen) return chosen.take_error();
  const std::string name = chosen->encoder->name();
  out.print("[stream] " + std::to_string(config.width) + "x" + std::to_string(config.height) +
            " @ " + std::to_string(config.frame_rate) + " fps, " +
            std::to_string(config.bitrate_kbps / 1000) + " Mbps, encoder: " + name);
  out.status(proto::StatusLine("encoder").word(name + (chosen->full_colour ? " (4:4:4)" : "")));

  auto requests = std::make_shared<InputRequests>();
  auto encoder = chosen->encoder;
  std::thread encoding(encode_thread, encoder, std::move(fanout), shared, requests, encoder->hevc(),
                       chosen->full_colour);

  Status result;
  {
    CaptureLoop loop(shared, config, out, open_capture, windows, clock, std::move(*capture),
                     std::move(*chosen), requests);
    loop.set_output(output);
    if (Status s = loop.build_surfaces(); !s) {
      result = s.context("surfaces");
    } else {
      result = loop.loop();
    }
    // The end: stop everything, let the encoder finish, wait for its thread.
    shared->stop = true;
    requests->close();
    encoder->finish();
    encoding.join();
  }
  return result;
}

}  // namespace nyro::host::stream
