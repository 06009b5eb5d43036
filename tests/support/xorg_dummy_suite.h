// A test suite that shares one dummy Xorg server among its tests; a test is skipped when the
// server could not start (see IsSkipped() in a fixture's own SetUp).
#pragma once

#include <gtest/gtest.h>

#include "support/xorg_dummy.h"

namespace nyro::test {

class XorgDummySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XorgDummy(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->running()) GTEST_SKIP() << server_->why_not();
  }

  static XorgDummy* server_;
};

inline XorgDummy* XorgDummySuite::server_ = nullptr;

}  // namespace nyro::test
