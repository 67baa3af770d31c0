#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "PrivateDesktop.h"
#include "support/ScratchDir.h"

// The desktop tests need a QApplication; they run on the offscreen platform,
// with a private runtime directory so Qt does not fall back to /tmp, and on a
// desktop of their own.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qb::test::ScratchDir runtimeDir;
  setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
  qb::test::PrivateDesktop desktop;
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
