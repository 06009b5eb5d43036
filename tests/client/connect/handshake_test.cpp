// What the player asks the host for, and its hello loop against a scripted host on loopback.
#include "client/connect/handshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/receive/receive_fakes.h"
#include "proto/handshake.h"
#include "proto/spake2.h"
#include "support/loopback_socket.h"

namespace nyro::client {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One row of the wanted_stream table: the options and screen go in, with the codec flags and
// whether the target came through an invite, and `expected` holds the Wanted fields that the loop
// compares one by one.
struct WantedCase {
  const char* name;
  Options options;
  Screen screen;
  bool hevc, full_color, via_invite;
  Wanted expected;
};

// A zero in any argument leaves that field open for wanted_stream. The "one size given" row shows
// that a width of 800 with height 0 is not used: the screen's 1280x720 is taken instead.
Options with(std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::uint32_t mbps) {
  Options o;
  o.width = w;
  o.height = h;
  o.fps = fps;
  o.bitrate = mbps;
  return o;
}

// The rows fix the rules. A 600x400 screen is raised to 640x480. 25 Hz and 400 Hz fall back to 60,
// while 300 Hz is capped at 240. Full colour is dropped without HEVC. The invite row expects 20
// Mbps even at 3840x2160, and 7680x4320 at 240 expects 150. The bitrates are fixed numbers per
// case: for example 31 for H.264 1080p60, 20 for HEVC and 30 for HEVC 4:4:4.
TEST(WantedStream, FillsWhatTheOptionsLeaveOpen) {
  const WantedCase cases[] = {
      {"screen 720p", {}, {1280, 720, 60}, false, false, false, {1280, 720, 60, 13, false, false}},
      {"small screen", {}, {600, 400, 60}, false, false, false, {640, 480, 60, 10, false, false}},
      {"one size given",
       with(800, 0, 0, 0),
       {1280, 720, 60},
       false,
       false,
       false,
       {1280, 720, 60, 13, false, false}},
      {"size given",
       with(1000, 500, 30, 7),
       {1280, 720, 60},
       false,
       false,
       false,
       {1000, 500, 30, 7, false, false}},
      {"h264 1080p60",
       {},
       {1920, 1080, 60},
       false,
       false,
       false,
       {1920, 1080, 60, 31, false, false}},
      {"hevc 1080p60", {}, {1920, 1080, 60}, true, false, false, {1920, 1080, 60, 20, true, false}},
      {"hevc 444", {}, {1920, 1080, 60}, true, true, false, {1920, 1080, 60, 30, true, true}},
      {"invite cap",
       with(3840, 2160, 60, 0),
       {},
       false,
       false,
       true,
       {3840, 2160, 60, 20, false, false}},
      {"upper clamp",
       with(7680, 4320, 240, 0),
       {},
       false,
       false,
       false,
       {7680, 4320, 240, 150, false, false}},
      {"25 Hz", {}, {1280, 720, 25}, false, false, false, {1280, 720, 60, 13, false, false}},
      {"400 Hz", {}, {1280, 720, 400}, false, false, false, {1280, 720, 60, 13, false, false}},
      {"144 Hz", {}, {1280, 720, 144}, false, false, false, {1280, 720, 144, 33, false, false}},
      {"300 Hz", {}, {1280, 720, 300}, false, false, false, {1280, 720, 240, 55, false, false}},
      {"full colour needs hevc",
       {},
       {1920, 1080, 60},
       false,
       true,
       false,
       {1920, 1080, 60, 31, false, false}},
  };
  // Each field is compared separately so that a failure names both the field and the case.
  for (const auto& c : cases) {
    Wanted got = wanted_stream(c.options, c.screen, c.hevc, c.full_color, c.via_invite);
    EXPECT_EQ(got.width, c.expected.width) << c.name;
    EXPECT_EQ(got.height, c.expected.height) << c.name;
    EXPECT_EQ(got.fps, c.expected.fps) << c.name;
    EXPECT_EQ(got.mbps, c.expected.mbps) << c.name;
    EXPECT_EQ(got.hevc, c.expected.hevc) << c.name;
    EXPECT_EQ(got.full_color, c.expected.full_color) << c.name;
  }
}

// The cases show that loopback (any 127.x address and ::1) and the PC's own address get no pads
// unless the target came through an invite, while another LAN address does. no_gamepad and
// view_only turn forwarding off even through an invite.
TEST(ForwardPads, NeverToThisPcUnlessThroughAnInvite) {
  // Every case uses the same port, so only the IP decides. The parse result is dereferenced, so
  // each text in the table must be a valid IP.
  auto at = [](const char* ip) { return *proto::SocketAddress::parse_ip(ip, 47810); };
  Options plain, no_pad, view;
  no_pad.no_gamepad = true;
  view.view_only = true;
  const std::vector<proto::SocketAddress> own = {at("192.168.1.9")};
  struct Case {
    const char* ip;
    bool invite;
    Options options;
    bool forward;
  } cases[] = {
      {"127.0.0.1", false, plain, false},    {"127.5.0.1", false, plain, false},
      {"::1", false, plain, false},          {"192.168.1.9", false, plain, false},
      {"192.168.1.8", false, plain, true},   {"127.0.0.1", true, plain, true},
      {"192.168.1.8", false, no_pad, false}, {"127.0.0.1", true, view, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forward_pads(at(c.ip), c.invite, own, c.options), c.forward) << c.ip;
  }
}

// One leading plus is accepted. Any other sign, letters, empty text, or a value above 4294967295
// (the largest uint32) gives 0. The hello tests pass 0 as "no PIN".
TEST(PinAnswer, ReadsAnUnsignedNumberOrZero) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"1234", 1234},    {"+0042", 42}, {"4294967295", 4294967295u},
      {"4294967296", 0}, {"12a", 0},    {"", 0},
      {"-5", 0},         {"++5", 0}};
  for (const auto& [text, pin] : cases) EXPECT_EQ(pin_from_answer(text), pin) << text;
}

// Only text with a '#' fragment counts as an invite, whatever the scheme; a bare address or a link
// without a fragment does not.
TEST(InviteText, OnlyLinksWithAFragment) {
  EXPECT_TRUE(looks_like_invite("nyro://relay.example#r=abc&k=x"));
  EXPECT_TRUE(looks_like_invite("https://tunnel.example#k=x"));
  EXPECT_FALSE(looks_like_invite("192.168.1.5"));
  EXPECT_FALSE(looks_like_invite("https://tunnel.example"));
}

using test::loopback_socket;

// A host on loopback: answers a Hello whose tag proves `key` with `proven` in turn (the last
// one from then on; admission when none is given), pairs with `pin`, and otherwise answers
// `refusal`.
class ScriptHost {
 public:
  // The 50 ms read timeout lets serve() wake up regularly and see done_, so the destructor's join
  // never waits for a datagram that does not come.
  ScriptHost(std::optional<crypto::Key> key, std::string pin, proto::AdmitStatus refusal,
             std::vector<proto::AdmitStatus> proven = {proto::AdmitStatus::Admitted})
      : key_(key), pin_(std::move(pin)), refusal_(refusal), proven_(std::move(proven)) {
    (void)socket_.set_read_timeout(50ms);
    worker_ = std::thread([this] { serve(); });
  }
  // done_ is set before the join so that serve() leaves its loop within one read timeout.
  ~ScriptHost() {
    done_ = true;
    worker_.join();
  }
  // Dereferenced because the loopback socket is already bound when the host is built.
  proto::SocketAddress address() const { return *socket_.local_address(); }
  // Read under mu_ because serve() replaces key_ from the worker thread when a pairing finishes.
  std::optional<crypto::Key> key() {
    std::lock_guard lock(mu_);
    return key_;
  }
  int pairings() const { return pairings_; }
  // The host id sent in every answer; tests use it to index the player's KeyMap.
  static constexpr std::uint64_t kHostId = 0x1122334455667788;

 private:
  // Each datagram is tried as a Hello first, then as a PairRequest; anything else is ignored. A
  // failed receive, such as a timeout, just loops back to check done_.
  void serve() {
    Bytes buffer(2048);
    while (!done_) {
      auto got = socket_.receive(buffer);
      if (!got) continue;
      auto datagram = std::span(buffer).first(got->size);
      if (auto hello = proto::Hello::parse(datagram)) {
        std::lock_guard lock(mu_);
        // The default answer is the refusal. Only a tag computed from the held key, the client
        // nonce and the token turns it into the next scripted status.
        proto::HelloStatus answer = proto::HelloStatus::refusal(refusal_, kHostId);
        if (key_ && hello->tag == proto::hello_tag(*key_, hello->client_nonce, hello->token)) {
          // Proven answers are used in order and the last one repeats. With {AwaitingApproval,
          // Declined}, the first proven Hello gets AwaitingApproval and every later one gets
          // Declined.
          answer.status = proven_[std::min(proven_answers_++, proven_.size() - 1)];
        }
        // An admission echoes the requested size and rate, so the player's 1280x720 at 60 comes
        // back as admitted->width 1280.
        if (answer.status == proto::AdmitStatus::Admitted) {
          answer.width = hello->width;
          answer.height = hello->height;
          answer.fps = hello->fps;
        }
        (void)socket_.send_to(answer.encode(), got->from);
      } else if (auto request = proto::PairRequest::parse(datagram)) {
        // The host side of SPAKE2 runs with this host's PIN. Its message is sent back even when
        // finish gives no key, so a wrong PIN still gets a normal-looking answer.
        auto exchange = proto::Spake2::host(crypto::bytes_of(pin_.c_str()));
        auto finished = exchange.finish(request->message);
        proto::PairAnswer answer;
        answer.message.assign(exchange.message().begin(), exchange.message().end());
        {
          std::lock_guard lock(mu_);
          // key_ changes only when finish gives a key, but pairings_ counts every request. That is
          // why the "wrong pin" case expects one pairing.
          if (finished) key_ = *finished;
          ++pairings_;
        }
        (void)socket_.send_to(answer.encode(), got->from);
      }
    }
  }
  // Declared first, so the socket exists before the constructor body starts the worker; worker_ is
  // declared last for the same reason.
  proto::Socket socket_ = loopback_socket();
  std::mutex mu_;
  std::optional<crypto::Key> key_;
  std::string pin_;
  proto::AdmitStatus refusal_;
  std::vector<proto::AdmitStatus> proven_;
  // How many proven Hellos have been answered; it indexes proven_ and is guarded by mu_.
  std::size_t proven_answers_ = 0;
  // Atomic because tests call pairings() from their own thread without taking mu_.
  std::atomic<int> pairings_{0};
  std::atomic<bool> done_{false};
  std::thread worker_;
};

// Moves one second on at every reading, so a six-second deadline passes in a few turns.
class RushingClock final : public Clock {
 public:
  // Each reading moves the clock one second on, starting at 1 s, so the handshake deadline runs
  // out after a few calls.
  time_point now() const override { return time_point(std::chrono::seconds(++ticks_)); }

 private:
  mutable std::atomic<int> ticks_{0};
};

// The player's side of the loop: it records printed lines, prompts asked and tables saved, and
// feeds the scripted answers in order.
struct Player {
  RecordingLines lines;
  proto::KeyMap keys;
  std::vector<proto::KeyMap> saved;  // each table the loop wrote to "hosts.txt"
  std::vector<std::string> asked;
  // Handed out front first, one for each prompt.
  std::vector<std::string> answers;
  std::optional<crypto::Key> account_key;
  std::optional<std::string> invite_key;

  // Fixes the wanted stream (1280x720 at 60, 10 Mbps), token 99 and a fresh nonce. `pin` 0 means
  // no PIN was given, and `no_prompt` keeps the loop from asking.
  Result<Admission> hello(const proto::SocketAddress& target, std::uint32_t pin, bool no_prompt,
                          const Clock& clock = system_clock()) {
    HelloInput input;
    input.target = target;
    input.wanted = {1280, 720, 60, 10, false, false};
    input.token = 99;
    input.client_nonce = crypto::random_array<16>();
    input.pin = pin;
    input.no_prompt = no_prompt;
    input.account_key = account_key;
    input.invite_key = invite_key;
    // Once the answers are used up, standard input has ended.
    HelloPorts ports{lines,
                     [this](const std::string& q) -> std::optional<std::string> {
                       asked.push_back(q);
                       if (answers.empty()) return std::nullopt;
                       std::string a = answers.front();
                       answers.erase(answers.begin());
                       return a;
                     },
                     keys,
                     [this](const proto::KeyMap& kept) { saved.push_back(kept); },
                     clock,
                     2s};
    return hello_loop(*proto::make_socket_at(*proto::SocketAddress::parse_ip("127.0.0.1", 0)),
                      input, ports);
  }
};

// The stored key proves the first Hello, so the host admits the player even though its refusal is
// PinNeeded and no PIN was given: no pairing and no prompt happen.
TEST(HelloLoop, AStoredKeyIsTriedBeforeAnyPin) {
  const crypto::Key stored = crypto::random_array<32>();
  ScriptHost host(stored, "123456", proto::AdmitStatus::PinNeeded);
  Player run;
  run.keys[ScriptHost::kHostId] = stored;
  auto admitted = run.hello(host.address(), 0, true);
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(admitted->width, 1280u);
  EXPECT_EQ(admitted->pair_key, stored);
  EXPECT_EQ(host.pairings(), 0);
  EXPECT_TRUE(run.asked.empty());
}

// With no stored key, the host first answers PinNeeded. PIN 123456 then pairs once, and the next
// Hello, proven by the new key, is admitted. The key the player keeps must equal the host's.
TEST(HelloLoop, PinPairingAdmitsAndKeepsTheKey) {
  ScriptHost host(std::nullopt, "123456", proto::AdmitStatus::PinNeeded);
  Player run;
  auto admitted = run.hello(host.address(), 123456, true);
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(admitted->host_id, ScriptHost::kHostId);
  ASSERT_EQ(run.keys.count(ScriptHost::kHostId), 1u);
  EXPECT_EQ(run.keys[ScriptHost::kHostId], *host.key());
}

// No key is kept in any case. A wrong six-digit PIN pairs, but the resulting key does not match
// the host's, so the next Hello is refused again as "wrong PIN".
TEST(HelloLoop, RefusalsAndMissingPinsEndWithTheirTexts) {
  struct Case {
    const char* name;
    proto::AdmitStatus refusal;
    std::uint32_t pin;
    const char* error;
    bool needpin;
    int pairings;
  } cases[] = {
      {"no pin", proto::AdmitStatus::PinNeeded, 0, "the PC asked for its PIN", true, 0},
      {"wrong pin", proto::AdmitStatus::PinNeeded, 999999, "wrong PIN", true, 1},
      // A PIN no host shows is not sent: the host's tries are kept for real ones.
      {"five digits", proto::AdmitStatus::PinNeeded, 12345, "wrong PIN", true, 0},
      {"seven digits", proto::AdmitStatus::PinNeeded, 1234567, "wrong PIN", true, 0},
      {"full", proto::AdmitStatus::RoomFull, 0, "the PC is already streaming to another device",
       false, 0},
      {"declined", proto::AdmitStatus::Declined, 0, "the PC owner declined", false, 0},
  };
  for (const auto& c : cases) {
    ScriptHost host(std::nullopt, "123456", c.refusal);
    Player run;
    auto admitted = run.hello(host.address(), c.pin, true);
    ASSERT_FALSE(admitted) << c.name;
    EXPECT_EQ(admitted.error(), c.error) << c.name;
    // "@needpin" is a line printed to the player's output; in these no-prompt runs it appears only
    // for PinNeeded refusals.
    bool saw =
        std::find(run.lines.out_.begin(), run.lines.out_.end(), "@needpin") != run.lines.out_.end();
    EXPECT_EQ(saw, c.needpin) << c.name;
    EXPECT_EQ(host.pairings(), c.pairings) << c.name;
    EXPECT_TRUE(run.keys.empty()) << c.name;
  }
}

// The host keeps a key from the moment a Hello proves it, whatever the owner decides next: a key
// paired in this run is saved at the host's first answer to it, a wait, a decline or a full room
// (so before the loop ends on the refusal), by the rules that keep an admission's key.
TEST(HelloLoop, AKeyPairedInThisRunIsSavedWhenTheHostWaitsOrRefuses) {
  using enum proto::AdmitStatus;
  // The host in these cases holds no key, so a Hello proven with this stored key fails and pairing
  // goes ahead.
  const crypto::Key stale = crypto::random_array<32>();
  // Given to both the host and the player, so the first Hello is proven without any pairing.
  const crypto::Key account_secret = crypto::random_array<32>();
  enum class Way { pin, invite, account };
  struct Case {
    const char* name;
    Way way;
    bool stored;  // "hosts.txt" holds a stale key for the host
    std::vector<proto::AdmitStatus> proven;
    const char* error;
    bool saves;  // the fresh key is kept and saved once; else nothing changes
  } cases[] = {
      {"pin, waits, then declined",
       Way::pin,
       false,
       {AwaitingApproval, AwaitingApproval, Declined},
       "the PC owner declined",
       true},
      {"pin, full",
       Way::pin,
       false,
       {RoomFull},
       "the PC is already streaming to another device",
       true},
      {"pin, waits, then full",
       Way::pin,
       false,
       {AwaitingApproval, RoomFull},
       "the PC is already streaming to another device",
       true},
      {"pin over a stale key, declined",
       Way::pin,
       true,
       {AwaitingApproval, Declined},
       "the PC owner declined",
       true},
      {"invite, nothing stored",
       Way::invite,
       false,
       {AwaitingApproval, Declined},
       "the PC owner declined",
       true},
      // The host still holds the stored key for this player on the local network.
      {"invite over a stored key",
       Way::invite,
       true,
       {AwaitingApproval, Declined},
       "the PC owner declined",
       false},
      {"account key",
       Way::account,
       false,
       {AwaitingApproval, Declined},
       "the PC owner declined",
       false},
  };
  for (const auto& c : cases) {
    // Invite cases use the invite key as the pairing password in place of a PIN.
    const std::string password = c.way == Way::invite ? "NYRO-TEST-INVITE" : "123456";
    // Only the account case starts the host with a key; all the others answer PinNeeded until a
    // pairing succeeds.
    ScriptHost host(c.way == Way::account ? std::optional(account_secret) : std::nullopt, password,
                    PinNeeded, c.proven);
    Player run;
    if (c.stored) run.keys[ScriptHost::kHostId] = stale;
    if (c.way == Way::invite) run.invite_key = password;
    if (c.way == Way::account) run.account_key = account_secret;
    // Snapshot of the table before the run; the expected result is built from it.
    const proto::KeyMap before = run.keys;
    auto admitted = run.hello(host.address(), c.way == Way::pin ? 123456 : 0, true);
    ASSERT_FALSE(admitted) << c.name;
    EXPECT_EQ(admitted.error(), c.error) << c.name;
    // An account key never pairs; a PIN or an invite pairs exactly once.
    EXPECT_EQ(host.pairings(), c.way == Way::account ? 0 : 1) << c.name;
    proto::KeyMap kept = before;
    // The expected table is either unchanged, or the snapshot plus the host's new key. In the
    // second case it must also have been saved exactly once.
    if (c.saves) kept[ScriptHost::kHostId] = *host.key();
    EXPECT_EQ(run.keys, kept) << c.name;
    EXPECT_EQ(run.saved, c.saves ? std::vector{kept} : std::vector<proto::KeyMap>{}) << c.name;
  }
}

// no_prompt is false, so the loop asks. The first answer pairs with a wrong PIN, the loop prints
// the refusal and asks again, and "+123456" is read the way pin_from_answer reads it. That makes
// two prompts in all.
TEST(HelloLoop, AWrongPinTypedByHandIsAskedAgain) {
  ScriptHost host(std::nullopt, "123456", proto::AdmitStatus::PinNeeded);
  Player run;
  run.answers = {"999999", "+123456"};
  auto admitted = run.hello(host.address(), 0, false);
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(run.asked.size(), 2u);
  EXPECT_EQ(run.asked[0], "Enter the PIN shown on the PC: ");
  EXPECT_NE(std::find(run.lines.out_.begin(), run.lines.out_.end(), "That PIN was not accepted."),
            run.lines.out_.end());
}

// Typed answers (the end of standard input after them): what the host is sent, and how the
// prompt ends. Answers that cannot be a PIN are refused here and asked again.
TEST(HelloLoop, ThePromptSendsOnlySixDigitPinsAndEndsWithItsInput) {
  // Printed for each typed answer that is not a six-digit PIN; counting it gives refused_here.
  const std::string not_a_pin = "A PIN is the six digits shown on the PC; that one was not sent.";
  struct Case {
    const char* name;
    std::uint32_t pin_option;
    std::vector<std::string> answers;
    const char* error;  // nullptr: admitted
    int pairings;
    int refused_here;
  } cases[] = {
      {"input ended at once", 0, {}, "the PC asked for its PIN", 0, 0},
      {"empty lines, then the end", 0, {"", ""}, "the PC asked for its PIN", 0, 2},
      {"wrong pin, then the end", 0, {"999999"}, "wrong PIN", 1, 0},
      {"wrong --pin, then the end", 999999, {}, "wrong PIN", 1, 0},
      {"not pins, then the end", 0, {"12345", "abc", "1234567", "0"}, "wrong PIN", 0, 4},
      {"short, then right", 0, {"12345", "123456"}, nullptr, 1, 1},
      {"short --pin, then right", 12345, {"123456"}, nullptr, 1, 1},
  };
  // Empty lines end as "asked for its PIN", but refused non-PIN answers end as "wrong PIN" even
  // though nothing was sent. A five-digit --pin is refused the same way as a typed one, and the
  // prompt then takes the right PIN.
  for (const auto& c : cases) {
    ScriptHost host(std::nullopt, "123456", proto::AdmitStatus::PinNeeded);
    Player run;
    run.answers = c.answers;
    auto admitted = run.hello(host.address(), c.pin_option, false);
    if (c.error == nullptr) {
      EXPECT_TRUE(admitted) << c.name << ": " << admitted.error();
    } else {
      ASSERT_FALSE(admitted) << c.name;
      EXPECT_EQ(admitted.error(), c.error) << c.name;
      // The loop read every scripted answer before it gave up.
      EXPECT_TRUE(run.answers.empty()) << c.name;
    }
    EXPECT_EQ(host.pairings(), c.pairings) << c.name;
    EXPECT_EQ(std::count(run.lines.out_.begin(), run.lines.out_.end(), not_a_pin), c.refused_here)
        << c.name;
    // When prompting is allowed, "@needpin" is never printed.
    EXPECT_EQ(std::count(run.lines.out_.begin(), run.lines.out_.end(), "@needpin"), 0) << c.name;
  }
}

// The socket is bound but never read, and RushingClock makes the deadline pass after a few
// readings. The error must name the address together with its port.
TEST(HelloLoop, ASilentHostIsNamedWithItsPort) {
  proto::Socket silent = loopback_socket();
  RushingClock clock;
  Player run;
  auto address = *silent.local_address();
  auto admitted = run.hello(address, 0, true, clock);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error(), address.to_string() +
                                  " did not answer. Is NYRO running there as the gaming PC, and "
                                  "allowed through the firewall?");
}

}  // namespace
}  // namespace nyro::client
