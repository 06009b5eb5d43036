#include <gtest/gtest.h>
TEST(NativeWindow, Placeholder) {}
