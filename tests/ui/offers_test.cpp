#include "ui/offers.h"

#include <gtest/gtest.h>

#include "../support/temp_home.h"
#include "link/invite_code.h"

namespace nyro::ui {
namespace {

TEST(Offers, EachCodeOnceAndNeverTheHostsOwn) {
  test::TempHome home;
  auto state = std::make_shared<SharedState>();
  const std::string a = link::new_code(), b = link::new_code(), own = link::new_code();
  std::string lower = link::pretty_code(a);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  offer(state, "no code here");
  EXPECT_EQ(state->state.offer, "");
  offer(state, lower);
  EXPECT_EQ(state->state.offer, link::pretty_code(a));
  EXPECT_EQ(state->state.offer.size(), 5u + 26u + 6u);  // groups of four and a last of two
  state->state.offer.clear();                           // dismissed
  offer(state, a);
  EXPECT_EQ(state->state.offer, "");  // offered once per run
  offer(state, b);
  EXPECT_EQ(state->state.offer, link::pretty_code(b));
  state->state.host.link = link::pretty_code(own);
  offer(state, own);
  EXPECT_EQ(state->state.offer, link::pretty_code(b));
  state->state.offered.erase(a);  // what "/api/offer" does before offering again
  offer(state, a);
  EXPECT_EQ(state->state.offer, link::pretty_code(a));
}

}  // namespace
}  // namespace nyro::ui
