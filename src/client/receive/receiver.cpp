/*
 * Turns the host's opened messages into player actions. Video chunks go through the FrameTable to
 * the decoder, while pongs, audio, cursor shapes, rumble and clipboard text go to their ports.
 * before_receive runs between reads: it sends rate requests from the optional RateControl, passes
 * size changes to the decoder and closes each statistics second. State carried across calls
 * includes the open speakers and their rate, the last cursor hash, the last clipboard id and the
 * round-trip offset used for latency.
 */
#include "client/receive/receiver.h"

#include <fstream>
#include <string>

#include "clip/payload.h"
#include "core/number.h"
#include "proto/config.h"
#include "proto/link.h"
#include "proto/messages.h"
#include "proto/packet_kind.h"

namespace nyro::client {

namespace {

// FNV-1a over the cursor's pixels and the size it is drawn at: tells a repeated shape apart.
std::uint64_t cursor_hash(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&](std::uint8_t b) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  };
  // Mixing in the pixel count and the drawn size after the pixels means the same pixels at a new
  // size hash differently, so they are resampled again.
  for (auto b : pixels) mix(b);
  for (int i = 0; i < 8; ++i)
    mix(static_cast<std::uint8_t>(std::uint64_t{pixels.size()} >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(w >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(h >> (8 * i)));
  return hash;
}

}  // namespace

Receiver::Receiver(ReceivePorts ports, ReceiveConfig config, std::optional<RateControl> rate,
                   std::optional<TestDrop> drop, const Clock& clock,
                   std::function<std::uint64_t()> micros)
    : ports_(ports),
      config_(config),
      rate_(std::move(rate)),
      drop_(std::move(drop)),
      clock_(clock),
      micros_(std::move(micros)),
      started_(clock.now()),
      last_good_(started_),
      frames_(clock),
      stats_(started_) {}

Status Receiver::before_receive() {
  auto now = clock_.now();
  if (rate_) {
    if (auto request = rate_->tick(now, frames_.loss_events())) {
      ports_.sender.send(proto::PacketKind::RateRequest,
                         proto::RateRequest{request->kbps}.encode());
      if (request->line) ports_.lines.status(*request->line);
    }
  }
  auto size = ports_.window.client_size();
  // A zero side or an unchanged size skips the resize; a failed resize ends the receive loop with
  // its error.
  if (size.first != 0 && size.second != 0 && size != applied_size_) {
    if (auto resized = ports_.video.resize(size.first, size.second); !resized) {
      return fail("resize failed: " + resized.error());
    }
    applied_size_ = size;
  }
  // The statistics second is checked on every pass, whether or not a datagram arrived.
  if (stats_.second_due(now)) statistics_second();
  return {};
}

Receiver::Outcome Receiver::handle(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  // Unknown kinds are ignored, and kinds switched off in the config are dropped unread.
  switch (static_cast<proto::PacketKind>(kind)) {
    case proto::PacketKind::VideoChunk:
      if (payload.size() >= proto::VideoChunk::kMinSize) chunk(payload);
      break;
    case proto::PacketKind::Pong:
      pong(payload);
      break;
    case proto::PacketKind::AudioChunk:
      if (config_.audio_on) audio(payload);
      break;
    case proto::PacketKind::Bye:
      return Outcome::bye;
    case proto::PacketKind::CursorShape:
      cursor(payload);
      break;
    case proto::PacketKind::Rumble:
      if (config_.rumble_on) rumble(payload);
      break;
    case proto::PacketKind::ClipboardText:
      if (config_.clipboard_on) clipboard(payload);
      break;
    default:
      break;
  }
  return Outcome::go_on;
}

void Receiver::chunk(std::span<const std::uint8_t> payload) {
  // The test drop decides by seconds since the Receiver started.
  if (drop_) {
    double seconds = std::chrono::duration<double>(clock_.now() - started_).count();
    if (drop_->drop(seconds)) return;
  }
  FrameTable::Taken taken = FrameTable::Taken::ignored;
  // Stale chunks are ignored before they count as received bytes.
  auto stale = [&](std::uint32_t frame) {
    return frames_.last_decoded() && frame <= *frames_.last_decoded();
  };
  if (is_parity_chunk(payload)) {
    auto parity = proto::ParityChunk::parse(payload);
    if (!parity || stale(parity->header.frame)) return;
    // Bytes are counted with the seal overhead added, so statistics reflect what arrived on the
    // wire.
    stats_.add_bytes(payload.size() + proto::kSealOverhead);
    taken = frames_.add(*parity);
  } else {
    auto data = proto::VideoChunk::parse(payload);
    if (!data || stale(data->header.frame)) return;
    stats_.add_bytes(payload.size() + proto::kSealOverhead);
    taken = frames_.add(*data);
  }
  if (taken != FrameTable::Taken::completed) return;
  // The capture time is the host's word: a delay beyond the signed range is held at its end.
  if (rate_) rate_->frame(saturating_sub(micros_(), frames_.completed_capture_us()));
  bool request =
      frames_.after_completion([&](std::uint32_t, const Assembly& frame) { return decode(frame); });
  // The keyframe request carries an empty payload.
  if (request) ports_.sender.send(proto::PacketKind::KeyframeRequest, {});
}

bool Receiver::decode(const Assembly& frame) {
  // The codec is recorded for statistics even when the decode then fails.
  codec_ = codec_name(frame.hevc(), frame.full_color());
  std::uint64_t began = micros_();
  auto presented = ports_.video.decode(frame.encoded(), frame.hevc(), frame.full_color());
  if (!presented) {
    // A host that keeps sending what cannot be shown (pictures larger than admitted) would
    // otherwise fill the terminal with one line per keyframe.
    if (presented.error() != last_decode_error_) {
      ports_.lines.err("[video] decode error: " + presented.error());
      last_decode_error_ = presented.error();
    }
    return false;
  }
  last_decode_error_.clear();
  std::uint64_t now = micros_();
  std::optional<std::int64_t> latency;
  // Latency is sampled only when pictures were presented and the round-trip offset is known: now
  // minus capture time, plus that offset.
  if (*presented > 0 && round_trip_.offset_us()) {
    // The host's clock and capture time can be anything: a figure that does not fit is no
    // sample at all.
    if (auto elapsed = checked_sub(now, frame.capture_us())) {
      latency = checked_add(*elapsed, *round_trip_.offset_us());
    }
  }
  // Decode time is measured from before the call to after it, in microseconds.
  stats_.frame_decoded(now - began, latency);
  return true;
}

void Receiver::pong(std::span<const std::uint8_t> payload) {
  if (auto pong = proto::Pong::parse(payload)) {
    round_trip_.pong(pong->echo_us, pong->host_us, micros_());
  }
}

void Receiver::audio(std::span<const std::uint8_t> payload) {
  auto chunk = proto::AudioChunk::parse(payload);
  if (!chunk) return;
  std::uint32_t rate = chunk->rate;
  // Speakers reopen when the rate changes. After one failed open no further attempt is made, so
  // the error line appears only once.
  if ((!speakers_ || rate != speakers_rate_) && !speakers_failed_) {
    auto opened = ports_.sound.open(rate);
    if (opened) {
      speakers_ = std::move(*opened);
      speakers_rate_ = rate;
    } else {
      ports_.lines.err("[audio] cannot open speakers: " + opened.error());
      speakers_failed_ = true;
    }
  }
  if (speakers_) speakers_->play(chunk->sample_bytes);
}

void Receiver::cursor(std::span<const std::uint8_t> payload) {
  // A shape whose pixels fall short still says whether the cursor is hidden.
  auto shape = proto::CursorShape::parse(payload);
  if (!shape) return;
  const bool visible = shape->visible;
  const std::uint32_t hot_x = shape->hot_x, hot_y = shape->hot_y;
  const std::uint32_t width = shape->width, height = shape->height, span = shape->span;
  auto pixels = shape->pixels;
  std::optional<CursorImage> image;
  // A hidden shape, missing pixels, a zero side or a zero span passes no image, and the window
  // keeps its current one.
  if (width != 0 && height != 0 && visible && shape->has_all_pixels() && span != 0) {
    auto [cw, ch] = ports_.window.client_size();
    std::uint32_t shown = displayed_video_width(cw, ch, config_.width, config_.height);
    CursorSize size = scaled_cursor_size(width, height, hot_x, hot_y, shown, span);
    std::uint64_t hash = cursor_hash(pixels, size.width, size.height);
    // The same pixels at the same drawn size skip resampling, and the window keeps its image.
    if (hash != cursor_hash_) {
      image = CursorImage{size.width, size.height, size.hot_x, size.hot_y,
                          resample_bgra(pixels, width, height, size.width, size.height)};
      cursor_hash_ = hash;
      if (config_.debug) {
        std::size_t opaque = 0;
        // Alpha is every fourth byte starting at index 3, and a nonzero alpha counts as opaque.
        for (std::size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] != 0;
        ports_.lines.print("[cursor] " + std::to_string(width) + "x" + std::to_string(height) +
                           " hot " + std::to_string(hot_x) + "," + std::to_string(hot_y) +
                           " opaque " + std::to_string(opaque) + " -> " +
                           std::to_string(size.width) + "x" + std::to_string(size.height) +
                           " handle true");
        // The raw pixels are written to the config directory under a name built from their size; a
        // later shape of the same size replaces the file.
        std::ofstream dump(proto::config_dir() / ("cursor_" + std::to_string(width) + "x" +
                                                  std::to_string(height) + ".bgra"),
                           std::ios::binary);
        dump.write(reinterpret_cast<const char*>(pixels.data()),
                   static_cast<std::streamsize>(pixels.size()));
      }
    }
  }
  ports_.window.show_cursor(!visible, std::move(image));
}

void Receiver::rumble(std::span<const std::uint8_t> payload) {
  auto rumble = proto::Rumble::parse(payload);
  // Pad numbers beyond kPadSlots are ignored.
  if (!rumble || rumble->pad >= kPadSlots) return;
  // Multiplying by 257 maps 255 to 65535 and 0 to 0.
  ports_.pads.vibrate(rumble->pad, static_cast<std::uint16_t>(rumble->large * 257),
                      static_cast<std::uint16_t>(rumble->small * 257));
}

void Receiver::clipboard(std::span<const std::uint8_t> payload) {
  auto copied = clip::decode(payload);
  // A message with the same id as the last one is ignored, so a repeat does not set the clipboard
  // again.
  if (!copied || copied->id == last_clip_) return;
  last_clip_ = copied->id;
  // Reported only once the text is really on the clipboard.
  if (!ports_.clipboard.set(copied->text)) return;
  ports_.lines.status(proto::StatusLine("clip")
                          .word("got")
                          .field("id", copied->id)
                          .field("bytes", copied->text.size()));
}

void Receiver::statistics_second() {
  Statistics::Totals totals;
  totals.width = config_.width;
  totals.height = config_.height;
  totals.codec = codec_;
  totals.network_ms = round_trip_.network_ms();
  totals.lost = frames_.lost();
  totals.repaired = frames_.repaired();
  StatsReport report = stats_.close_second(clock_.now(), totals);
  ports_.lines.print(report.long_text);
  if (report.stats_line) ports_.lines.status(*report.stats_line);
  ports_.window.show_stats(report.overlay, report.long_text);
  // The round-trip figures start a new second only after this second's network time has been read.
  round_trip_.new_second();
}

}  // namespace nyro::client
