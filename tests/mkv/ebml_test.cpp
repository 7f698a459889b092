#include <gtest/gtest.h>
TEST(Ebml, Placeholder) {}
