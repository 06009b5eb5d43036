/*
 * Checks how invite codes found in text become the offer the page shows. Each code is offered once
 * per run, as state.offered remembers, and never when it is the host's own link. Through
 * clipboard_finder, clipboard copies feed the same path: the first code in copied text of at most
 * 2000 bytes is offered.
 */
#include "ui/offers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../support/temp_home.h"
#include "clip/clipboard.h"
#include "clip/fake_backend.h"
#include "link/invite_code.h"

namespace nyro::ui {
namespace {

TEST(Offers, EachCodeOnceAndNeverTheHostsOwn) {
  test::TempHome home;
  auto state = std::make_shared<SharedState>();
  const std::string a = link::new_code(), b = link::new_code(), own = link::new_code();
  std::string lower = link::pretty_code(a);
  // A lower-cased form of the pretty code must still be recognised, and the offer is stored in the
  // pretty form whatever case came in.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  offer(state, "no code here");
  EXPECT_EQ(state->state.offer, "");
  offer(state, lower);
  EXPECT_EQ(state->state.offer, link::pretty_code(a));
  EXPECT_EQ(state->state.offer.size(), 5u + 26u + 6u);  // groups of four and a last of two
  // Clearing the offer only hides it: a stays in state.offered, which is why offering a again
  // below leaves nothing.
  state->state.offer.clear();                           // dismissed
  offer(state, a);
  EXPECT_EQ(state->state.offer, "");  // offered once per run
  offer(state, b);
  EXPECT_EQ(state->state.offer, link::pretty_code(b));
  // With the host's link set to the pretty form of own, offering own is refused and the earlier
  // offer of b stays in place.
  state->state.host.link = link::pretty_code(own);
  offer(state, own);
  EXPECT_EQ(state->state.offer, link::pretty_code(b));
  state->state.offered.erase(a);  // what "/api/offer" does before offering again
  offer(state, a);
  EXPECT_EQ(state->state.offer, link::pretty_code(a));
}

// Copies by other programs, in order: what each leaves offered (after the last offer was
// dismissed).
TEST(Offers, CopiedTextOffersItsFirstCode) {
  test::TempHome home;
  auto state = std::make_shared<SharedState>();
  const std::string a = link::new_code(), b = link::new_code(), own = link::new_code();
  state->state.host.link = link::pretty_code(own);
  clip::FakeBackend backend;
  clip::Clipboard clipboard(backend, std::chrono::milliseconds(0));
  // The test reads state->state.offer straight after each backend.copy, so the finder must have
  // run by the time copy returns.
  clipboard.watch(clipboard_finder(state, clipboard));

  const std::string chat = "join me: " + link::pretty_code(a) + " then " + link::pretty_code(b);
  std::string long_text = "code " + link::pretty_code(b) + " ";
  // Padding with 'x' to 2001 bytes puts the text one byte over the limit; the 2000-byte prefix
  // below still holds code b and is accepted.
  long_text.resize(2001, 'x');
  struct Case {
    const char* what;
    std::optional<std::string> copied;
    std::string offered;
  };
  for (const auto& c : std::vector<Case>{
           {"a code inside a chat message", chat, link::pretty_code(a)},
           {"the same text again", chat, ""},
           {"the host's own invite", link::pretty_code(own), ""},
           {"something that is not text", std::nullopt, ""},
           {"a code in text over 2000 bytes", long_text, ""},
           {"that code in short text", long_text.substr(0, 2000), link::pretty_code(b)},
       }) {
    SCOPED_TRACE(c.what);
    // Only the visible offer is cleared between cases; state.offered carries over. So the repeated
    // chat text offers nothing, and b, refused only for its length before, is offered from the
    // short text.
    state->state.offer.clear();
    backend.copy(c.copied);
    EXPECT_EQ(state->state.offer, c.offered);
  }
}

}  // namespace
}  // namespace nyro::ui
