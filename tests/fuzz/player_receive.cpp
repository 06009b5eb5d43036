// The player's receive side fed sequences of opened messages from the host, with fakes for the
// decoder, window, speakers, pads and clipboard and a clock the input moves.
// Each step: one byte of kind, one byte of milliseconds to move the clock, a two-byte length and
// the payload. Properties: nothing but Bye ends the loop, the frame table keeps its bounds,
// every line stays one line, and rate requests stay within the player's option.
// fuzz-links: nyro_client
#include <algorithm>
#include <atomic>
#include <optional>

#include "client/input/fake_pads.h"
#include "client/input/recording_sender.h"
#include "client/receive/receive_fakes.h"
#include "client/receive/receiver.h"
#include "fuzz/check.h"
#include "proto/messages.h"
#include "proto/packet_kind.h"

namespace {

using namespace nyro::client;

class StepClock final : public nyro::Clock {
 public:
  time_point now() const override { return time_point(std::chrono::milliseconds(ms_)); }
  void advance(std::uint32_t ms) { ms_ += ms; }

 private:
  std::uint64_t ms_ = 3'600'000;
};

bool one_line(const std::string& line) { return line.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nyro::fuzz::Input in(data, size);
  const std::uint8_t setup = in.byte();
  ReceiveConfig config{
      in.number<std::uint16_t>(), in.number<std::uint16_t>(), 60,   (setup & 1) != 0,
      (setup & 2) != 0,           (setup & 4) != 0,           false};
  const std::uint32_t mbps = in.byte();
  StepClock clock;
  std::uint64_t micros = in.number<std::uint64_t>();
  RecordingSender sender;
  FakeDecoder decoder;
  FakeWindow window;
  window.size = {in.number<std::uint16_t>(), in.number<std::uint16_t>()};
  FakeSound sound;
  sound.fails = (setup & 8) != 0;
  FakePads pads;
  FakeClipboard clipboard;
  RecordingLines lines;
  std::optional<RateControl> rate;
  if (setup & 16) rate.emplace(mbps, clock.now());
  Receiver receiver(ReceivePorts{sender, decoder, window, sound, pads, clipboard, lines}, config,
                    std::move(rate), std::nullopt, clock, [&] { return micros; });

  std::vector<std::uint8_t> payload;
  while (!in.empty()) {
    const std::uint8_t kind = in.byte() % 20;
    const std::uint8_t step = in.byte();
    clock.advance(step * 8u);
    micros += step * 8000u;
    auto piece = in.piece();
    payload.assign(piece.begin(), piece.end());
    // Frames of up to 65,535 chunks (78 MB) are allowed but slow to make: only now and then.
    if (kind == 1 && payload.size() > 7 && (step & 0x7F) != 0x7F) payload[7] &= 0x07;
    decoder.fail_next = (step & 1) != 0 && (step & 0x80) != 0;
    if (!receiver.before_receive()) break;  // only a failed resize ends the loop here
    receiver.opened();
    auto outcome = receiver.handle(kind, payload);
    FUZZ_CHECK(outcome == Receiver::Outcome::go_on ||
               kind == nyro::proto::kind_byte(nyro::proto::PacketKind::Bye));
    if (outcome == Receiver::Outcome::bye) break;
    FUZZ_CHECK(receiver.frames().size() <= FrameTable::kMaxFrames);
    FUZZ_CHECK(receiver.frames().bytes() <= FrameTable::kMaxBytes);
  }
  FUZZ_CHECK(std::all_of(lines.out_.begin(), lines.out_.end(), one_line));
  FUZZ_CHECK(std::all_of(lines.err_.begin(), lines.err_.end(), one_line));
  for (const auto& request :
       sender.of_kind(nyro::proto::kind_byte(nyro::proto::PacketKind::RateRequest))) {
    auto kbps = nyro::proto::RateRequest::parse(request);
    FUZZ_CHECK(kbps && kbps->kbps <= mbps * 1000u);
  }
  return 0;
}
