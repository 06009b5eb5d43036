// The player's side of a host pipeline, for tests and benchmarks: one guest link on loopback
// whose datagrams are opened, reassembled into whole frames and decoded.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <linux/sockios.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/stream/fanout.h"
#include "proto/link.h"
#include "proto/messages.h"
#include "proto/now.h"
#include "proto/socket.h"

namespace nyro::test {

struct ReceivedFrame {
  std::uint32_t number = 0;
  std::uint8_t flags = 0;
  std::uint64_t capture_us = 0;  // the host's capture time
  std::uint64_t done_us = 0;     // when its last chunk arrived (same clock: same process)
  // When the kernel took in its last chunk: on loopback, when the host's send of it returned,
  // however late the receiving thread ran (same clock as capture_us).
  std::uint64_t sent_us = 0;
  std::vector<std::uint8_t> data;
  bool keyframe() const { return (flags & proto::ChunkFlags::Keyframe) != 0; }
};

class StreamReceiver {
 public:
  StreamReceiver() {
    const auto loopback = proto::SocketAddress::ipv4(0x7F000001, 0);
    auto host = proto::make_socket_at(loopback);
    auto player = proto::make_socket_at(loopback);
    if (!host || !player) std::abort();
    host_ = std::move(*host);
    player_ = std::move(*player);
    (void)player_.set_read_timeout(std::chrono::milliseconds(50));
    key_.fill(7);
    auto link = proto::Link::make(host_, *player_.local_address(), key_, proto::Role::Host);
    if (!link) std::abort();
    fanout_->add(*link);
    // The first query switches on the kernel's arrival stamps for the socket.
    timespec unused{};
    (void)ioctl(player_.fd(), SIOCGSTAMPNS, &unused);
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    real_offset_us_ = static_cast<std::int64_t>(real.tv_sec) * 1'000'000 + real.tv_nsec / 1000 -
                      static_cast<std::int64_t>(proto::now_us());
    thread_ = std::thread([this] { receive(); });
  }
  StreamReceiver(const StreamReceiver&) = delete;
  StreamReceiver& operator=(const StreamReceiver&) = delete;
  ~StreamReceiver() {
    stop_ = true;
    thread_.join();
  }

  std::shared_ptr<host::stream::Fanout> fanout() const { return fanout_; }

  // The next whole frame, in the order they were completed.
  std::optional<ReceivedFrame> next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !frames_.empty(); });
    if (frames_.empty()) return std::nullopt;
    ReceivedFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }
  // CPU time the receiving thread has used, so that benchmarks can leave it out.
  double thread_cpu_seconds() {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &t) != 0) {
      return 0;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }

  // Forgets every frame received so far.
  void clear() {
    std::lock_guard lock(mu_);
    frames_.clear();
  }

 private:
  struct Partial {
    std::uint16_t count = 0;
    std::map<std::uint16_t, std::vector<std::uint8_t>> chunks;
  };

  void receive() {
    std::vector<std::uint8_t> buf(2048);
    while (!stop_) {
      auto got = player_.receive(buf);
      if (!got) continue;
      auto opened = proto::open_datagram(key_, proto::Role::Host, std::span(buf.data(), got->size));
      if (!opened || opened->kind != 1) continue;
      auto chunk = proto::VideoChunk::parse(opened->payload);
      if (!chunk) continue;  // parity: nothing is lost on loopback
      Partial& p = partial_[chunk->header.frame];
      p.count = chunk->header.count;
      p.chunks[chunk->header.index].assign(chunk->data.begin(), chunk->data.end());
      if (p.chunks.size() < p.count) continue;
      ReceivedFrame f{chunk->header.frame, chunk->header.flags, chunk->header.capture_us,
                      proto::now_us(),     arrival_us(),        {}};
      for (auto& [index, bytes] : p.chunks) f.data.insert(f.data.end(), bytes.begin(), bytes.end());
      partial_.erase(chunk->header.frame);
      {
        std::lock_guard lock(mu_);
        frames_.push_back(std::move(f));
      }
      cv_.notify_all();
    }
  }

  // The kernel's arrival time of the datagram last received, on the now_us clock.
  std::uint64_t arrival_us() const {
    timespec t{};
    if (ioctl(player_.fd(), SIOCGSTAMPNS, &t) != 0) return proto::now_us();
    const std::int64_t real = static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(real - real_offset_us_, 0));
  }

  proto::Socket host_, player_;
  std::int64_t real_offset_us_ = 0;  // CLOCK_REALTIME minus now_us, in microseconds
  crypto::Key key_{};
  std::shared_ptr<host::stream::Fanout> fanout_ = std::make_shared<host::stream::Fanout>();
  std::map<std::uint32_t, Partial> partial_;  // receive thread only
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ReceivedFrame> frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Yuv {
  int y = 0, u = 0, v = 0;
};

// BT.709 studio range, as the host's conversion writes it.
inline Yuv bt709(int r, int g, int b) {
  const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
  const double Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
  return {static_cast<int>(16 + 219 * Y + 0.5),
          static_cast<int>(128 + 224 * (B - Y) / 1.8556 + 0.5),
          static_cast<int>(128 + 224 * (R - Y) / 1.5748 + 0.5)};
}

// An H.264 decoder that keeps the last decoded picture.
class Decoder {
 public:
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    if (ctx_ == nullptr || avcodec_open2(ctx_, codec, nullptr) < 0) std::abort();
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }

  // True when the frame gave a picture.
  bool decode(const ReceivedFrame& f) {
    packet_->data = const_cast<std::uint8_t*>(f.data.data());
    packet_->size = static_cast<int>(f.data.size());
    if (avcodec_send_packet(ctx_, packet_) < 0) return false;
    return avcodec_receive_frame(ctx_, frame_) == 0;
  }
  int width() const { return frame_->width; }
  int height() const { return frame_->height; }
  // The samples at a pixel of the last picture (4:2:0 planar).
  Yuv at(int x, int y) const {
    return {frame_->data[0][y * frame_->linesize[0] + x],
            frame_->data[1][(y / 2) * frame_->linesize[1] + x / 2],
            frame_->data[2][(y / 2) * frame_->linesize[2] + x / 2]};
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace nyro::test
