// The key derivations and the sealed framing, checked against python3-cryptography.
#include "proto/key_schedule.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "proto/hex.h"
#include "proto/link.h"
#include "proto/wire.h"
#include "support/process.h"

namespace nyro::proto {
namespace {

// Built from the NYRO_SOURCE_DIR macro, so the build has to define it as the source root or the
// oracle script is not found.
const std::string kOracle = std::string(NYRO_SOURCE_DIR) + "/tests/proto/oracle/key_schedule.py";

// Hands the case text to the oracle script and splits what it prints into lines, one answer per
// case line. A nonzero exit is reported with the script's error output, but the lines are still
// returned so the caller's size check fails the test.
std::vector<std::string> ask_oracle(const std::string& cases) {
  auto result = test::run_process({"/usr/bin/python3", kOracle}, {}, cases);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  return crypto::random_array<N>();
}

// Each round appends four case lines and pushes our four answers in the same order, so ours[i]
// answers the i-th line of the case text.
TEST(KeySchedule, DerivationsAndSealingMatchAnIndependentComputation) {
  std::ostringstream cases;
  std::vector<std::string> ours;
  // Fixed edges (zero key, zero and largest token, empty and long payloads) and random values.
  for (int round = 0; round < 6; ++round) {
    bool fixed = round < 2;
    crypto::Key pair = fixed ? crypto::Key{} : random_array<32>();
    Nonce16 client = fixed ? Nonce16{} : random_array<16>();
    Nonce16 host = fixed ? Nonce16{} : random_array<16>();
    // Round 0 uses token 0, round 1 the largest 64-bit value, and later rounds a random value
    // below ~0U, which fits in 32 bits.
    std::uint64_t token = round == 0 ? 0 : round == 1 ? ~0ULL : crypto::random_below(~0U);
    cases << "hello " << to_hex(pair) << ' ' << to_hex(client) << ' ' << token << '\n';
    ours.push_back(to_hex(hello_tag(pair, client, token)));
    cases << "session " << to_hex(pair) << ' ' << to_hex(client) << ' ' << to_hex(host) << '\n';
    ours.push_back(to_hex(session_key(pair, client, host)));
    cases << "pair " << to_hex(pair) << '\n';
    ours.push_back(to_hex(wire::session_pair_key(pair)));

    std::size_t sizes[] = {0, 1, 17, 1200, 1376};
    // Rounds 0 to 5 seal 0, 1, 17, 1200, 1376 and again 0 payload bytes.
    std::vector<std::uint8_t> payload(sizes[round % 5]);
    crypto::random_bytes(payload);
    Role role = round % 2 ? Role::Host : Role::Player;
    std::uint8_t kind = static_cast<std::uint8_t>(1 + round * 3);
    // Round 1 seals with the second largest 64-bit counter, and the other rounds with 1 to 100000.
    std::uint64_t counter = round == 1 ? ~0ULL - 1 : 1 + crypto::random_below(100000);
    cases << "seal " << to_hex(pair) << ' ' << int(role) << ' ' << int(kind) << ' ' << counter
          << ' ' << to_hex(payload) << '\n';
    ours.push_back(to_hex(seal_datagram(pair, role, kind, counter, payload)));
  }
  auto theirs = ask_oracle(cases.str());
  ASSERT_EQ(theirs.size(), ours.size());
  // Reads the case text again so each mismatch is reported with the input line that produced it.
  std::istringstream lines(cases.str());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    std::string input;
    std::getline(lines, input);
    EXPECT_EQ(ours[i], theirs[i]) << input;
  }
}

TEST(KeySchedule, EachInputChangesTheResult) {
  crypto::Key pair{};
  Nonce16 client{}, host{};
  HelloTag tag = hello_tag(pair, client, 1);
  EXPECT_NE(tag, hello_tag(pair, client, 2));
  client[15] = 1;
  EXPECT_NE(tag, hello_tag(pair, client, 1));
  crypto::Key session = session_key(pair, client, host);
  host[0] = 1;
  EXPECT_NE(session, session_key(pair, client, host));
  // After the swap both nonces are nonzero, and passing the same two nonces in opposite order must
  // give a different key.
  std::swap(client, host);
  EXPECT_NE(session_key(pair, host, client), session_key(pair, client, host))
      << "the nonces' order counts";
}

}  // namespace
}  // namespace nyro::proto
