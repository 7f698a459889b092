#include <gtest/gtest.h>
TEST(Fixture, Placeholder) {}
