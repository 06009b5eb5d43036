/*
 * Tests json(), which writes a record's available version, the built-in current version, the
 * progress and the state in this key order. It writes non-finite progress as null and repairs
 * invalid UTF-8.
 */
#include "update/status.h"

#include <gtest/gtest.h>

#include <limits>

namespace nyro::update {
namespace {

TEST(UpdateJson, StartsEmptyWithTheBuiltInVersion) {
  // STATUS is the shared record, checked here in its starting state.
  EXPECT_EQ(json(STATUS), R"({"available":"","current":"0.7.0","progress":0.0,"state":""})");
}

TEST(UpdateJson, ShowsTheStateAndProgressAndNullForNonFiniteProgress) {
  StatusRecord record;
  record.set_available("0.8.0");
  record.set_state("downloading", 0.5f);
  EXPECT_EQ(json(record),
            R"({"available":"0.8.0","current":"0.7.0","progress":0.5,"state":"downloading"})");
  record.set_state("downloading", 1.0f);
  EXPECT_EQ(json(record),
            R"({"available":"0.8.0","current":"0.7.0","progress":1.0,"state":"downloading"})");
  const float zero = 0.0f;
  // 0/0 at run time gives NaN.
  record.set_state("downloading", zero / zero);
  EXPECT_EQ(json(record),
            R"({"available":"0.8.0","current":"0.7.0","progress":null,"state":"downloading"})");
  record.set_state("error:x", std::numeric_limits<float>::infinity());
  EXPECT_NE(json(record).find(R"("progress":null)"), std::string::npos);
}

TEST(UpdateJson, ReplacesBrokenUtf8InAnErrorText) {
  StatusRecord record;
  record.set_state("error:bad \xff text", 0.0f);
  // The lone 0xFF byte becomes the three-byte replacement character, and the rest of the text
  // stays as it was.
  EXPECT_EQ(json(record), R"({"available":"","current":"0.7.0","progress":0.0,)"
                          "\"state\":\"error:bad \xEF\xBF\xBD text\"}");
}

}  // namespace
}  // namespace nyro::update
