#include <gtest/gtest.h>

#include "UiTestSupport.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return qb::test::runUiTests(argc, argv, [] { return RUN_ALL_TESTS(); });
}
