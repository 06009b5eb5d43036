#include "x11/connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "x11/reply.h"

namespace nyro::x11 {
namespace {

// An X server whose last client leaves resets and refuses connections for a moment: one
// connection stays open while the tests open and close their own.
class X11Connection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto x = Connection::open();
    if (x) keeper_ = std::move(*x);
  }
  static void TearDownTestSuite() { keeper_ = Connection(); }
  static inline Connection keeper_;
};

TEST_F(X11Connection, RepliesAndErrorsAreHandedOver) {
  auto x = Connection::open();
  ASSERT_TRUE(x) << x.error();
  ASSERT_TRUE(x->alive());
  xcb_connection_t* c = x->get();

  // A request that succeeds: its answer, and no error.
  Reply<xcb_generic_error_t> error;
  auto geometry = reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, x->root()), &error);
  ASSERT_TRUE(geometry);
  EXPECT_FALSE(error);
  EXPECT_EQ(geometry->width, x->screen()->width_in_pixels);

  // A request that fails: no answer, and the server's error when it is asked for.
  const xcb_window_t missing = xcb_generate_id(c);
  EXPECT_FALSE(reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, missing), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_code, XCB_DRAWABLE);
  // Without a place for it the error is dropped, not queued as an event.
  EXPECT_FALSE(reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, missing)));
  xcb_flush(c);
  EXPECT_EQ(Reply<xcb_generic_event_t>(xcb_poll_for_event(c)), nullptr);
  EXPECT_TRUE(x->alive());
}

TEST_F(X11Connection, PropertiesAndAtoms) {
  auto x = Connection::open();
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(x->atom("WM_NAME"), xcb_atom_t{XCB_ATOM_WM_NAME});  // predefined

  const xcb_atom_t bytes = x->atom("NYRO_TEST_BYTES"), numbers = x->atom("NYRO_TEST_NUMBERS");
  ASSERT_NE(bytes, xcb_atom_t{XCB_ATOM_NONE});
  const std::string text = "caf\xc3\xa9";
  xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, x->root(), bytes, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
  const std::uint32_t values[] = {7, 0xFFFFFFFF};
  xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, x->root(), numbers, XCB_ATOM_CARDINAL, 32, 2,
                      values);

  EXPECT_EQ(x->property_bytes(x->root(), bytes, XCB_ATOM_STRING), text);
  EXPECT_EQ(x->property32(x->root(), numbers, XCB_ATOM_CARDINAL),
            (std::vector<std::uint32_t>{7, 0xFFFFFFFF}));
  // Absent properties, and a property read as the wrong kind, give nothing.
  const xcb_atom_t absent = x->atom("NYRO_TEST_ABSENT");
  EXPECT_FALSE(x->property_bytes(x->root(), absent, XCB_ATOM_STRING));
  EXPECT_TRUE(x->property32(x->root(), absent, XCB_ATOM_CARDINAL).empty());
  EXPECT_TRUE(x->property32(x->root(), bytes, XCB_ATOM_STRING).empty());
}

TEST_F(X11Connection, NoDisplaySaysWhich) {
  const std::string display = getenv("DISPLAY");
  setenv("DISPLAY", ":4711", 1);
  auto x = Connection::open();
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error(), "cannot connect to the X display :4711");
  EXPECT_FALSE(Connection().alive());
}

}  // namespace
}  // namespace nyro::x11
