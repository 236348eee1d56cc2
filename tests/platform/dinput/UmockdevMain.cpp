// GoogleTest's main for tests of emulated devices: the binary runs again under umockdev's
// preload, then with the application object alive around all tests, as in the programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/vcl/AppObject.h"
#include "tests/platform/dinput/EmulatedJoystick.h"
#include "tests/support/QtTest.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
      ::testing::InitGoogleTest(&argc, argv);
      return RUN_ALL_TESTS();
    }
  }
  RunUnderUmockdev(argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  SetMessageBoxHook(DefaultTestMessageBoxHook);
  return RUN_ALL_TESTS();
}

// umockdev serves the emulated devices from GLib's threads, which GLib and umockdev (built
// without ThreadSanitizer) synchronise in ways the sanitizer cannot see, as Qt does for its
// painting threads. Calls those libraries make are left out; every access of ours is checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libumockdev.so.0\ncalled_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\ncalled_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Core.so.6\n";
}
