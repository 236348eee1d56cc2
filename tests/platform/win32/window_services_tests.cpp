// The window services without the component framework: a window of our own behind a handle, the
// window in front, and listeners that follow the activation.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WindowRegistry.h"

namespace {

struct StubWindow : Win32Window {
  QPoint origin;
  bool hasClient = true;
  bool ClientOrigin(QPoint& o) const override {
    if (hasClient) o = origin;
    return hasClient;
  }
};

}  // namespace

TEST(WindowServices, HandlesLiveFromRegistrationToRemovalAndMapByTheClientOrigin) {
  StubWindow a, b;
  a.origin = QPoint(100, 50);
  b.origin = QPoint(30, 20);
  RegisterWindow(&a);
  RegisterWindow(&b);
  const HWND ha = HandleOfWindow(&a), hb = HandleOfWindow(&b);
  EXPECT_TRUE(IsWindowHandle(ha));
  EXPECT_EQ(WindowClientImage(ha), nullptr);  // a window without an image
  EXPECT_EQ(WindowClientOrigin(ha), QPoint(100, 50));

  POINT p{1, 2};
  EXPECT_EQ(MapWindowPoints(ha, hb, &p, 1), 70 | (30 << 16));
  EXPECT_EQ(p.x, 71);
  EXPECT_EQ(p.y, 32);
  // Towards the screen the offset is negative in both words.
  POINT q{0, 0};
  EXPECT_EQ(MapWindowPoints(HWND_DESKTOP, hb, &q, 1), static_cast<int>(0xFFECFFE2u));
  EXPECT_EQ(q.x, -30);

  b.hasClient = false;
  EXPECT_EQ(MapWindowPoints(ha, hb, &p, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A window that goes while in front leaves no dangling foreground handle.
  SetForegroundWindowOfProgram(ha);
  EXPECT_EQ(GetForegroundWindow(), ha);
  UnregisterWindow(&a);
  EXPECT_FALSE(IsWindowHandle(ha));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(WindowClientOrigin(ha), QPoint(0, 0));
  UnregisterWindow(&b);
}

TEST(WindowServices, ListenersAddedOnAnyThreadHearTheActivationInOrderAndMayLeaveMeanwhile) {
  std::vector<std::string> heard;
  int second = 0;
  int first = 0;
  std::thread([&] {
    first = AddActivationListener([&](bool active) {
      heard.push_back(active ? "first on" : "first off");
      RemoveActivationListener(second);  // not called any more in this round
    });
    second = AddActivationListener([&](bool) { heard.push_back("second"); });
  }).join();
  int dispatched = 0;
  auto dispatch = [&](const std::function<void()>& call) {
    ++dispatched;
    call();
  };
  NotifyActivationListeners(false, dispatch);
  RemoveActivationListener(first);
  NotifyActivationListeners(true, dispatch);
  EXPECT_EQ(heard, (std::vector<std::string>{"first off"}));
  EXPECT_EQ(dispatched, 1);
}
