#include "text/bounded_string.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { EXPECT_EQ(BoundedLength(L"ab", 5), 2u); }
