/*
 * Pins the byte layout of every protocol message and the rules each reader applies. cases()
 * encodes one filled-in instance of each message with fixed field values and records the expected
 * hex, the shortest input its reader takes and a reparse function. The table-driven test compares
 * each encoding with the hex, checks that parsing and re-encoding reproduce it, and feeds in every
 * prefix up to the minimum length. The other tests cover what the table cannot: the length and
 * UTF-8 handling of the Hello name, and readers that refuse or trim input with out-of-range
 * fields, partial records, short or oversized cursor shapes and out-of-range rates.
 */
#include "proto/messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "proto/hex.h"

namespace nyro::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Removes the spaces and reads each pair of hex digits as one byte; a last unpaired digit is
// dropped.
Bytes unhex(std::string text) {
  std::erase(text, ' ');
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

template <class Array>
Bytes to_bytes(const Array& a) {
  return Bytes(a.begin(), a.end());
}

// The bytes run start, start+1, ... start+15, so the expected hex shows both where the field sits
// and in what byte order it is written.
Nonce16 counting_nonce(std::uint8_t start) {
  Nonce16 n{};
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(start + i);
  return n;
}

const Bytes kFrameBytes = {0xde, 0xad, 0xbe, 0xef};
// kChunkBytes bytes of 0x5a, a full-size xor field for the parity case.
const Bytes kXor(kChunkBytes, 0x5a);
const Bytes kPixels = {1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<std::int16_t> kSamples = {-1, 2, -32768, 32767};

// One message: its encoding, the bytes the layout fixes (hex, spaces for reading), the shortest
// input its reader takes (a prefix of the encoding that long is taken, every shorter one refused),
// and a reader that encodes what it parsed (empty when it refuses).
struct MessageCase {
  const char* name;
  Bytes encoded;
  std::string expected;
  std::size_t min_size;
  // reparse returns a new encoding of what was parsed, so equality with encoded shows that the
  // reader kept every field.
  std::function<std::optional<Bytes>(const Bytes&)> reparse;
};

std::vector<MessageCase> cases() {
  Hello hello;
  // The token bytes 01 to 08 appear reversed in the expected hex, so integers are little-endian;
  // likewise width 1920 is 0x0780 and is written 80 07.
  hello.token = 0x0102030405060708;
  hello.hevc = true;
  hello.full_color = true;
  hello.width = 1920;
  hello.height = 1080;
  hello.fps = 60;
  hello.kbps = 20000;
  hello.client_nonce = counting_nonce(0x10);
  hello.tag = counting_nonce(0x20);
  // 56 bytes come before the name (1 + 4 + 8 + 1 + 2 + 2 + 2 + 4 + 16 + 16), and the two name
  // bytes follow them.
  hello.name = "pc";

  HelloStatus status;
  status.status = AdmitStatus::Admitted;
  status.width = 1280;
  status.height = 720;
  status.fps = 30;
  status.host_nonce = counting_nonce(0x30);
  // HelloStatus is 32 bytes: a type byte, a status byte, three 16-bit values, a 16-byte nonce and
  // an 8-byte id.
  status.host_id = 0x1122334455667788;

  InputPacket input;
  input.records = {{1, {InputTag::Key, 0x1e, 1}}, {2, {InputTag::MoveRelative, -3, 4}}};

  PadState pad{2, true, 0x1000, 255, 7, -32768, 32767, -1, 1};

  CursorShape cursor;
  cursor.visible = true;
  cursor.hot_x = 1;
  cursor.hot_y = 2;
  cursor.width = 2;
  cursor.height = 1;
  cursor.span = 1920;
  cursor.pixels = kPixels;

  // The chunk header is 17 bytes (4 frame, 2 index, 2 count, 1 flags, 8 capture), and min_size 18
  // means a chunk needs at least one data byte.
  VideoChunk video{{7, 1, 2, ChunkFlags::Keyframe | ChunkFlags::Hevc, 0x0a0b}, kFrameBytes};
  Bytes video_bytes(video.size());
  video.write(video_bytes);

  // The header's index field, 1, holds the group. After the header come frame length 10000, stride
  // 3 and 1200 xor bytes, 17 + 4 + 2 + 1200 = 1223 in all, which is also its shortest input.
  ParityChunk parity{{7, 1, 9, ChunkFlags::Keyframe | ChunkFlags::Parity, 5}, 10000, 3, kXor};
  Bytes parity_bytes(ParityChunk::kSize);
  parity.write(parity_bytes);

  // Builds a reparse from a parser and an encoder: a refused input gives nullopt, and an accepted
  // one gives its re-encoding.
  auto via = [](auto parse, auto encode) {
    return [parse, encode](const Bytes& in) -> std::optional<Bytes> {
      auto m = parse(in);
      if (!m) return std::nullopt;
      return encode(*m);
    };
  };
  // Copies whatever encode returns into Bytes.
  auto plain = [](const auto& m) { return to_bytes(m.encode()); };

  return {
      {"Hello", hello.encode(),
       "02 4e59524f 0807060504030201 03 8007 3804 3c00 204e0000"
       " 101112131415161718191a1b1c1d1e1f 202122232425262728292a2b2c2d2e2f 7063",
       56, via(Hello::parse, plain)},
      {"HelloStatus", to_bytes(status.encode()),
       "03 00 0005 d002 1e00 303132333435363738393a3b3c3d3e3f 8877665544332211", 32,
       via(HelloStatus::parse, plain)},
      {"HelloStatus refusal",
       to_bytes(HelloStatus::refusal(AdmitStatus::Declined, 0x1122334455667788).encode()),
       "03 04 0000 0000 0000 00000000000000000000000000000000 8877665544332211", 32,
       via(HelloStatus::parse, plain)},
      {"DiscoveryProbe", to_bytes(DiscoveryProbe::encode()), "09 4e59524f", 5,
       [](const Bytes& in) -> std::optional<Bytes> {
         // The probe has no parser; matches only accepts or refuses, so an accepted input is shown
         // by encoding a fresh probe.
         if (!DiscoveryProbe::matches(in)) return std::nullopt;
         return to_bytes(DiscoveryProbe::encode());
       }},
      {"DiscoveryAnswer", DiscoveryAnswer{0x0102030405060708, "Den"}.encode(),
       "0a 4e59524f 0807060504030201 44656e", 13, via(DiscoveryAnswer::parse, plain)},
      {"PairRequest", PairRequest{9, Bytes{0x41, 0xaa, 0xbb}}.encode(),
       "0f 4e59524f 0900000000000000 41aabb", 14, via(PairRequest::parse, plain)},
      {"PairAnswer", PairAnswer{Bytes{0x42, 0xcc}}.encode(), "10 42cc", 2,
       via(PairAnswer::parse, plain)},
      {"VideoChunk", video_bytes, "07000000 0100 0200 03 0b0a000000000000 deadbeef", 18,
       via(VideoChunk::parse,
           [](const VideoChunk& m) {
             Bytes out(m.size());
             m.write(out);
             return out;
           })},
      {"ParityChunk", parity_bytes,
       "07000000 0100 0900 09 0500000000000000 10270000 0300" + std::string(2400, 'x'), 1223,
       via(ParityChunk::parse,
           [](const ParityChunk& m) {
             Bytes out(ParityChunk::kSize);
             m.write(out);
             return out;
           })},
      {"Ping", to_bytes(Ping{0x0102}.encode()), "0201000000000000", 8, via(Ping::parse, plain)},
      {"Pong", to_bytes(Pong{1, 2}.encode()), "0100000000000000 0200000000000000", 16,
       via(Pong::parse, plain)},
      {"InputPacket", input.encode(),
       "02 01000000 01 1e000000 01000000 02000000 05 fdffffff 04000000", 14,
       via(InputPacket::parse, [](const InputPacket& m) { return m.encode(); })},
      {"PadState", to_bytes(pad.encode()), "02 01 0010 ff 07 0080 ff7f ffff 0100", 14,
       via(PadState::parse, plain)},
      {"AudioChunk", AudioChunk::encode(3, 48000, kSamples),
       "03000000 80bb0000 02 ffff 0200 0080 ff7f", 10,
       via(AudioChunk::parse,
           [](const AudioChunk& m) {
             // Rebuilds the sample list through sample(i), so the round trip goes through the
             // parsed view.
             std::vector<std::int16_t> samples;
             for (std::size_t i = 0; i < m.sample_count(); ++i) samples.push_back(m.sample(i));
             return AudioChunk::encode(m.sequence, m.rate, samples);
           })},
      {"CursorShape", cursor.encode(), "01 0100 0200 0200 0100 8007 0000 0102030405060708", 13,
       via(CursorShape::parse, [](const CursorShape& m) { return m.encode(); })},
      {"CursorShape without a shape", CursorShape{}.encode(), "00 0000 0000 0000 0000 0000 0000",
       13, via(CursorShape::parse, [](const CursorShape& m) { return m.encode(); })},
      {"Rumble", to_bytes(Rumble{1, 200, 100}.encode()), "01 c8 64", 3, via(Rumble::parse, plain)},
      {"RateRequest", to_bytes(RateRequest{20000}.encode()), "204e0000", 4,
       via(RateRequest::parse, plain)},
  };
}

TEST(Messages, LayoutRoundTripAndShortInputs) {
  for (const MessageCase& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string expected = c.expected;
    // "x" marks the 1,200 repeated 0x5a bytes of the parity case.
    auto x = expected.find('x');
    if (x != std::string::npos) {
      std::string tail;
      for (std::size_t i = 0; i < kChunkBytes; ++i) tail += "5a";
      expected = expected.substr(0, x) + tail;
    }
    EXPECT_EQ(to_hex(c.encoded), to_hex(unhex(expected)));
    auto again = c.reparse(c.encoded);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, c.encoded);
    // Tries prefixes of 0 to min_size bytes: every shorter one must be refused and exactly
    // min_size must be taken; longer prefixes are not tried here.
    for (std::size_t n = 0; n <= c.min_size; ++n) {
      Bytes prefix(c.encoded.begin(), c.encoded.begin() + static_cast<std::ptrdiff_t>(n));
      if (n < c.min_size) {
        EXPECT_FALSE(c.reparse(prefix)) << n << " bytes were taken";
      } else {
        EXPECT_TRUE(c.reparse(prefix)) << n << " bytes, the shortest input, were refused";
      }
    }
  }
}

TEST(Messages, HelloNameLimits) {
  Hello hello;
  hello.name = std::string(33, 'n');
  auto bytes = hello.encode();
  // A 33-byte name is cut to 32 bytes, giving 56 + 32 = 88.
  EXPECT_EQ(bytes.size(), 88u);
  // "é" is two bytes: 31 ASCII bytes and then "é" would end at byte 33, so it is left out.
  hello.name = std::string(31, 'n') + "\xC3\xA9";
  EXPECT_EQ(hello.encode().size(), 56u + 31u);

  Bytes plain = Hello{}.encode();
  ASSERT_EQ(plain.size(), 56u);
  // The bare 56 bytes read as an empty name.
  EXPECT_EQ(Hello::parse(plain)->name, "");
  Bytes long_name = plain;
  for (int i = 0; i < 40; ++i) long_name.push_back(static_cast<std::uint8_t>('a' + i % 26));
  // Of 40 name bytes the reader keeps only the first 32.
  EXPECT_EQ(Hello::parse(long_name)->name, "abcdefghijklmnopqrstuvwxyzabcdef");
  Bytes broken = plain;
  broken.insert(broken.end(), {'o', 0xff, 'k', 0xe2, 0x82});
  // Each invalid sequence, the lone 0xff and the unfinished e2 82 at the end, becomes one U+FFFD,
  // written EF BF BD.
  EXPECT_EQ(Hello::parse(broken)->name, "o\xEF\xBF\xBDk\xEF\xBF\xBD");
  Bytes wrong_magic = plain;
  // Byte 4 is one of the four bytes after the type byte that every Hello carries unchanged, so
  // altering it makes the reader refuse the message.
  wrong_magic[4] = 'X';
  EXPECT_FALSE(Hello::parse(wrong_magic));
}

TEST(Messages, ReaderRules) {
  Bytes status = to_bytes(HelloStatus{}.encode());
  status[1] = 5;
  EXPECT_FALSE(HelloStatus::parse(status)) << "status above 4";

  Bytes answer = DiscoveryAnswer{1, "x"}.encode();
  answer[1] = 'n';
  EXPECT_FALSE(DiscoveryAnswer::parse(answer)) << "wrong magic";

  // An InputPacket whose count says 8 but which holds 3 whole records (and a part).
  InputPacket three;
  three.records = {{1, {1, 2, 3}}, {2, {3, 0, 1}}, {3, {4, 120, 0}}};
  Bytes packet = three.encode();
  // The count byte is raised to 8 and a stray byte is appended. Each record is 13 bytes (4 + 1 + 4
  // + 4), so the reader keeps the three whole records and ignores the rest.
  packet[0] = 8;
  packet.push_back(0x77);
  EXPECT_EQ(InputPacket::parse(packet)->records, three.records);

  // Writes header h into zeroed bytes, followed by data zero bytes of chunk data.
  auto chunk = [](ChunkHeader h, std::size_t data) {
    Bytes out(ChunkHeader::kSize + data, 0);
    h.write(out);
    return out;
  };
  // Chunk data may be 1 to 1200 bytes, the index must be below the count, the count must be
  // nonzero, and the parity flag must be absent.
  EXPECT_TRUE(VideoChunk::parse(chunk({1, 0, 1, 0, 0}, 1200)));
  EXPECT_FALSE(VideoChunk::parse(chunk({1, 0, 1, 0, 0}, 1201))) << "more than 1,200 bytes";
  EXPECT_FALSE(VideoChunk::parse(chunk({1, 1, 1, 0, 0}, 10))) << "index = count";
  EXPECT_FALSE(VideoChunk::parse(chunk({1, 0, 0, 0, 0}, 10))) << "count 0";
  EXPECT_FALSE(VideoChunk::parse(chunk({1, 0, 1, ChunkFlags::Parity, 0}, 10)));

  // The group goes into the header's index field. The reader wants the group below the stride, a
  // stride from 1 to the count, a nonzero count, the parity flag, and exactly 1223 bytes.
  auto parity = [&](std::uint16_t group, std::uint16_t count, std::uint16_t stride,
                    std::uint8_t flags = ChunkFlags::Parity) {
    Bytes out(ParityChunk::kSize);
    ParityChunk{{1, group, count, flags, 0}, 0, stride, kXor}.write(out);
    return out;
  };
  EXPECT_TRUE(ParityChunk::parse(parity(2, 9, 3)));
  EXPECT_FALSE(ParityChunk::parse(parity(3, 9, 3))) << "group = stride";
  EXPECT_FALSE(ParityChunk::parse(parity(0, 9, 0))) << "stride 0";
  EXPECT_FALSE(ParityChunk::parse(parity(0, 2, 3))) << "stride above count";
  EXPECT_FALSE(ParityChunk::parse(parity(0, 0, 1))) << "count 0";
  EXPECT_FALSE(ParityChunk::parse(parity(0, 9, 3, 0))) << "no parity flag";
  Bytes longer = parity(0, 9, 3);
  longer.push_back(0);
  EXPECT_FALSE(ParityChunk::parse(longer)) << "not exactly 1,223 bytes";

  // A shape is read whatever pixel bytes follow its header: a short one still says whether
  // the cursor is shown; the pixels stop at width * height * 4 bytes.
  struct Shape {
    const char* what;
    std::uint16_t width, height;
    std::size_t sent, kept;
    bool all;
  };
  // Each case sends the first sent bytes of this buffer, and width * height * 4 decides how many
  // are kept: 2x2 needs 16, so 8 sent keep 8 and leave the shape incomplete, while 2x1 needs 8 and
  // drops 4 of the 12 sent.
  const Bytes many(40, 0x11);
  for (Shape c : {Shape{"complete", 2, 2, 16, 16, true}, Shape{"short", 2, 2, 8, 8, false},
                  Shape{"no pixels", 2, 2, 0, 0, false}, Shape{"extra bytes", 2, 1, 12, 8, true},
                  Shape{"no shape", 0, 0, 0, 0, true}}) {
    CursorShape sent;
    sent.visible = true;
    sent.width = c.width;
    sent.height = c.height;
    sent.pixels = std::span(many).first(c.sent);
    Bytes payload = sent.encode();
    auto got = CursorShape::parse(payload);
    ASSERT_TRUE(got) << c.what;
    EXPECT_TRUE(got->visible) << c.what;
    EXPECT_EQ(got->width, c.width) << c.what;
    EXPECT_EQ(got->pixels.size(), c.kept) << c.what;
    EXPECT_EQ(got->has_all_pixels(), c.all) << c.what;
  }

  // Larger than any cursor the host sends: refused whole, whatever pixels follow.
  struct Side {
    std::uint16_t width, height;
    bool taken;
  };
  // 96 on either side is the limit. 8300x1 has fewer pixels than 96x96 (9216) and is still
  // refused, so each side is checked, not only the area.
  for (Side c : {Side{96, 96, true}, Side{97, 1, false}, Side{1, 97, false}, Side{8300, 1, false},
                 Side{1, 16000, false}, Side{65535, 65535, false}}) {
    CursorShape sent;
    sent.visible = true;
    sent.width = c.width;
    sent.height = c.height;
    sent.span = 1920;
    // As many pixels as the size calls for, up to what one datagram holds.
    Bytes pixels(std::min<std::size_t>(std::size_t{4} * c.width * c.height, 70000), 0xFF);
    sent.pixels = pixels;
    EXPECT_EQ(CursorShape::parse(sent.encode()).has_value(), c.taken) << c.width << "x" << c.height;
  }

  struct Rate {
    std::uint32_t asked, taken;
  };
  // The cases keep the rate between 500 and 300000 kbps, and values inside that range pass
  // unchanged.
  for (Rate r : {Rate{100, 500}, Rate{499, 500}, Rate{500, 500}, Rate{400000, 300000},
                 Rate{300001, 300000}, Rate{300000, 300000}, Rate{20000, 20000}}) {
    EXPECT_EQ(RateRequest{r.asked}.clamped_kbps(), r.taken) << r.asked;
  }
}

}  // namespace
}  // namespace nyro::proto
