#include "host/admission.h"

#include <gtest/gtest.h>

#include "proto/handshake.h"

namespace nyro::host {
namespace {

TEST(StreamConfigFor, ClampsSizeRateAndBitrate) {
  struct Case {
    StreamConfig wish;
    std::uint32_t w, h, fps, kbps;
    bool full;
  } cases[] = {
      {{100, 100, 60, 20000, false, false}, 320, 240, 60, 20000, false},
      {{5120, 2880, 60, 20000, false, true}, 3840, 2160, 60, 20000, false},
      {{5120, 2880, 60, 20000, true, true}, 5120, 2880, 60, 20000, true},
      {{10000, 1000, 60, 20000, true, false}, 8192, 818, 60, 20000, false},
      {{1920, 1080, 5, 500, false, false}, 1920, 1080, 15, 1000, false},
      {{1920, 1080, 1000, 999999, false, false}, 1920, 1080, 240, 300000, false},
      {{1920, 1080, 14, 999, false, false}, 1920, 1080, 15, 1000, false},
      {{1920, 1080, 15, 1000, false, false}, 1920, 1080, 15, 1000, false},
      {{1920, 1080, 240, 300000, false, false}, 1920, 1080, 240, 300000, false},
      {{1920, 1080, 241, 300001, false, false}, 1920, 1080, 240, 300000, false},
      {{1921, 1081, 60, 8000, false, false}, 1920, 1080, 60, 8000, false},
      {{65535, 240, 60, 8000, false, false}, 4096, 64, 60, 8000, false},
      {{0, 0, 0, 0, false, false}, 320, 240, 15, 1000, false},
  };
  for (const auto& c : cases) {
    auto got = stream_config_for(c.wish);
    EXPECT_EQ(got.width, c.w) << c.wish.width << "x" << c.wish.height;
    EXPECT_EQ(got.height, c.h) << c.wish.width << "x" << c.wish.height;
    EXPECT_EQ(got.frame_rate, c.fps) << c.wish.frame_rate;
    EXPECT_EQ(got.bitrate_kbps, c.kbps) << c.wish.bitrate_kbps;
    EXPECT_EQ(got.full_color, c.full);
    EXPECT_EQ(got.hevc, c.wish.hevc);
  }
}

TEST(RestartForNewcomer, NeedsAndTheReboxedStream) {
  StreamConfig hevc_big{5120, 2880, 60, 40000, true, false};
  StreamConfig hevc_full{1920, 1080, 60, 40000, true, true};
  StreamConfig h264{1920, 1080, 60, 40000, false, false};
  EXPECT_EQ(restart_need(hevc_big, false, false), "H.264");
  EXPECT_EQ(restart_need(hevc_full, true, false), "4:2:0 colour");
  EXPECT_EQ(restart_need(hevc_full, false, false), "H.264");
  EXPECT_FALSE(restart_need(hevc_full, true, true));
  EXPECT_FALSE(restart_need(hevc_big, true, false));
  EXPECT_FALSE(restart_need(h264, false, false));
  EXPECT_FALSE(restart_need(h264, true, true));

  // An H.264 restart of a stream larger than H.264 allows is boxed again, keeping its shape.
  auto again = restarted_config(hevc_big, false);
  EXPECT_EQ(again.width, 3840u);
  EXPECT_EQ(again.height, 2160u);
  EXPECT_EQ(again.frame_rate, 60u);
  EXPECT_EQ(again.bitrate_kbps, 40000u);
  EXPECT_FALSE(again.hevc);
  auto colour = restarted_config(hevc_full, true);
  EXPECT_EQ(colour.width, 1920u);
  EXPECT_TRUE(colour.hevc);
  EXPECT_FALSE(colour.full_color);
}

// The label for a hello whose name field holds exactly `raw`, read as the host reads it.
std::string label_of(const std::string& raw) {
  auto datagram = proto::Hello{}.encode();
  datagram.insert(datagram.end(), raw.begin(), raw.end());
  auto hello = proto::Hello::parse(datagram);
  EXPECT_TRUE(hello);
  return guest_label(hello ? hello->name : "", "10.0.0.7");
}

TEST(GuestLabel, CleansNamesAndFallsBackToTheAddress) {
  const std::string fffd = "\xef\xbf\xbd";
  std::string fffd32;
  for (int i = 0; i < 32; ++i) fffd32 += fffd;
  struct Case {
    std::string name, want;
  } cases[] = {
      {"Living room TV", "Living room TV"},
      {"", "10.0.0.7"},
      {"  \t ", "10.0.0.7"},
      {"a\x01"
       "b\x7f"
       "c",
       "abc"},
      {"x\xc2\x85y", "xy"},  // U+0085 is a control character
      {"  spaced  ", "spaced"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      {std::string(40, 'n'), std::string(32, 'n')},
      {"\xd9\x86\xd9\x8a\xd8\xb1\xd9\x88", "\xd9\x86\xd9\x8a\xd8\xb1\xd9\x88"},
      // Replaced bytes count as one character each, however long their UTF-8 grows.
      {"\xff" + std::string(31, 'a'), fffd + std::string(31, 'a')},
      {std::string(32, '\xff'), fffd32},
      {std::string(32, '\x01') + "late", "10.0.0.7"},  // only the first 32 bytes are read
  };
  for (const auto& c : cases) EXPECT_EQ(label_of(c.name), c.want) << c.name;
}

TEST(DecideAdmission, OrderOfTheRules) {
  struct Case {
    AdmissionFacts facts;
    Admission expected;
  } cases[] = {
      // The same device comes back even into a full room.
      {{false, false, true, 4, true, std::nullopt}, Admission::Replace},
      {{false, false, false, 0, false, std::nullopt}, Admission::Admit},
      {{false, false, false, 4, false, std::nullopt}, Admission::RoomFull},
      {{true, true, true, 4, false, true}, Admission::RoomFull},
      {{true, true, true, 1, false, std::nullopt}, Admission::Admit},  // the account's own
      {{true, false, false, 0, false, std::nullopt}, Admission::AwaitingApproval},
      {{false, false, true, 1, false, std::nullopt}, Admission::AwaitingApproval},
      {{false, false, true, 1, false, true}, Admission::AdmitApproved},
      {{true, false, true, 1, false, false}, Admission::Declined},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(decide_admission(cases[i].facts), cases[i].expected) << "case " << i;
}

TEST(ProveHello, OffersThenThePairedKeyThenThePendingOne) {
  const crypto::Key paired = crypto::random_array<32>(), pending = crypto::random_array<32>(),
                    offered = crypto::random_array<32>();
  const Clock::time_point now{std::chrono::hours(1)};
  const Offer offers[] = {{offered, true, "Ann", now - kOfferLife + std::chrono::seconds(1)}};
  auto hello = [](const crypto::Key& key) {
    proto::Hello h;
    h.token = 9;
    h.client_nonce = crypto::random_array<16>();
    h.tag = proto::hello_tag(key, h.client_nonce, h.token);
    return h;
  };
  // Through the link a live offer proves the hello.
  auto proof = prove_hello(hello(offered), true, {paired, pending}, offers, now);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->offer, &offers[0]);
  EXPECT_FALSE(proof->fresh);
  EXPECT_FALSE(proof->replaces_paired);
  // An expired one does not, and offers do not count on the local network.
  EXPECT_FALSE(prove_hello(hello(offered), true, {}, offers, now + std::chrono::seconds(1)));
  EXPECT_FALSE(prove_hello(hello(offered), false, {}, offers, now));
  // The paired key is tried before the pending one, on the local network and through the link
  // alike; a pending key that proves the hello is fresh, and beside a paired key it is one that
  // would replace it.
  const crypto::Key other = crypto::random_array<32>();
  struct Case {
    const crypto::Key* tag;  // the key the hello's tag is made with
    KeyChoices keys;
    const crypto::Key* proven;  // none: PinNeeded
    bool fresh;
    bool replaces_paired;
  } cases[] = {
      {&paired, {paired, pending}, &paired, false, false},
      {&paired, {paired, std::nullopt}, &paired, false, false},
      {&pending, {paired, pending}, &pending, true, true},
      {&pending, {std::nullopt, pending}, &pending, true, false},
      {&other, {paired, pending}, nullptr, false, false},
      {&pending, {paired, std::nullopt}, nullptr, false, false},
      {&pending, {}, nullptr, false, false},
  };
  for (const bool net : {false, true}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      proof = prove_hello(hello(*c.tag), net, c.keys, {}, now);
      ASSERT_EQ(proof.has_value(), c.proven != nullptr) << "case " << i << " net " << net;
      if (!proof) continue;
      EXPECT_EQ(proof->key, *c.proven) << "case " << i << " net " << net;
      EXPECT_EQ(proof->fresh, c.fresh) << "case " << i << " net " << net;
      EXPECT_EQ(proof->replaces_paired, c.replaces_paired) << "case " << i << " net " << net;
      EXPECT_EQ(proof->offer, nullptr);
    }
  }
}

}  // namespace
}  // namespace nyro::host
