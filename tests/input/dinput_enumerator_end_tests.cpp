// The joystick enumerator when the application object goes: each test makes its own application.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "input/DInputWrap.h"
#include "platform/vcl/AppObject.h"
#include "tests/fakes/FakeDInput.h"
#include "tests/fakes/Recorder.h"
#include "tests/support/Wait.h"

namespace {

char gArg0[] = "dinput_enumerator_end_tests";
char* gArgv[] = {gArg0, nullptr};
int gArgc = 1;

// The application goes while an enumeration is still inside DirectInput: its end waits for it
// before its components go, so that the joystick found is not added to an application half gone
// (or to none) and goes with the application, its owner.
TEST(EnumeratorEnd, TheApplicationsEndWaitsForAnEnumerationStillRunning) {
  auto app = std::make_unique<TApplication>(gArgc, gArgv);
  InstallFakeDirectInput();
  FakeDI().joysticks = {FakeJoystick("A", 1, false)};
  std::atomic<TDIJoyEnumerator*> enumerator{nullptr};
  std::atomic<bool> inside{false}, letGo{false};
  FakeDI().onEnumDevices = [&] {
    inside = true;
    // Held until the end has told the enumerator to end, or the test lets it go.
    for (;;) {
      TDIJoyEnumerator* t = enumerator.load();
      if (letGo || (t && t->Terminated())) return;
      std::this_thread::yield();
    }
  };
  auto alive = std::make_shared<int>(0);  // held by the enumerator's callback until it is freed
  std::atomic<bool> called{false};
  enumerator = new TDIJoyEnumerator([&called, alive](TObject*) { called = true; });
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));

  app.reset();
  const int finishedBeforeTheEnd = Recorder().Count("di.EnumDevices done");
  const int devicesLeft = FakeDI().liveDevices;
  letGo = true;
  ASSERT_TRUE(WaitUntil([&] { return alive.use_count() == 1; }));
  EXPECT_EQ(finishedBeforeTheEnd, 1);
  EXPECT_EQ(devicesLeft, 0);  // the joystick was set up, and went with the application
  EXPECT_FALSE(called.load());
  DIJoy1 = nullptr;  // gone with its owner
  DIObject = nullptr;
}

}  // namespace
