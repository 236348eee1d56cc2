// The runtime's keyboard and mouse on an X server of the test's own (Xvfb), fed by xdotool's
// XTest input: keys by scan code, relative motion that goes on at the screen's edge, buttons,
// all while another program's window has the focus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/DInput.h"
#include "platform/dinput/DInputTest.h"
#include "tests/support/Require.h"
#include "tests/support/XServer.h"

namespace {

bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool WaitFor(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class DInputXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RequireTools({"Xvfb", "xdotool"})) return;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.Display().c_str(), 1);
    InitDInputModule();
    ASSERT_NE(DirectInputCreate, nullptr);
    control = GetProcAddressAs<TDInputTestControl>(DInputLib, DInputTestControlName)();
    IDirectInputA* di = nullptr;
    ASSERT_EQ(DirectInputCreate(nullptr, DIRECTINPUT_VERSION, &di, nullptr), DI_OK);
    dinput = di;
  }
  void TearDown() override {
    for (IDirectInputDeviceA* d : devices) d->Release();
    if (dinput) dinput->Release();
    // The reader goes with the last device.
    if (control) {
      EXPECT_EQ(control->RawInputState(), 0);
    }
  }

  IDirectInputDeviceA* Open(const GUID& guid, const DIDATAFORMAT& format) {
    IDirectInputDeviceA* d = nullptr;
    EXPECT_EQ(dinput->CreateDevice(guid, &d, nullptr), DI_OK);
    devices.push_back(d);
    EXPECT_EQ(d->SetDataFormat(&format), DI_OK);
    EXPECT_EQ(d->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    EXPECT_EQ(d->Acquire(), DI_OK);
    EXPECT_TRUE(WaitFor([&] { return control->RawInputState() == 1; }));
    return d;
  }
  // Runs xdotool and waits until its events have reached the reader.
  void Xdo(const std::string& args, uint64_t events) {
    const uint64_t before = control->RawInputEvents();
    ASSERT_TRUE(Succeeds("DISPLAY=" + server.Display() + " timeout 10 xdotool " + args)) << args;
    ASSERT_TRUE(WaitFor([&] { return control->RawInputEvents() >= before + events; })) << args;
  }

  XServer server{24, 640, 480};
  const DInputTestControl* control = nullptr;
  IDirectInputA* dinput = nullptr;
  std::vector<IDirectInputDeviceA*> devices;
};

TEST_F(DInputXTest, KeysArriveByScanCode) {
  IDirectInputDeviceA* kb = Open(GUID_SysKeyboard, c_dfDIKeyboard);
  // Another program's window has the focus: the keyboard is read in the background.
  Succeeds("DISPLAY=" + server.Display() + " timeout 5 xdotool search --maxdepth 0 . ");
  struct Case {
    const char* key;
    BYTE dik;
  };
  const Case cases[] = {{"Left", DIK_LEFT},
                        {"Up", DIK_UP},
                        {"Right", DIK_RIGHT},
                        {"Down", DIK_DOWN},
                        {"e", DIK_E},
                        {"x", DIK_X},
                        {"KP_Left", DIK_NUMPAD4},
                        {"KP_Up", DIK_NUMPAD8},
                        {"KP_Enter", DIK_NUMPADENTER},
                        {"Delete", DIK_DELETE},
                        {"KP_Divide", DIK_DIVIDE},
                        {"Escape", DIK_ESCAPE},
                        {"F12", DIK_F12}};
  BYTE keys[256];
  for (const Case& c : cases) {
    Xdo(std::string("keydown ") + c.key, 1);
    ASSERT_EQ(kb->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(keys[c.dik], 0x80) << c.key;
    std::string down;
    for (int k = 0; k < 256; ++k)
      if (keys[k]) down += std::to_string(k) + " ";
    EXPECT_EQ(down, std::to_string(c.dik) + " ") << c.key;  // no other key
    Xdo(std::string("keyup ") + c.key, 1);
    ASSERT_EQ(kb->GetDeviceState(sizeof keys, keys), DI_OK);
    EXPECT_EQ(keys[c.dik], 0) << c.key;
  }
}

// A keymap of its own, as a virtual keyboard brings (key names that are not evdev's places, one
// key per symbol in turn): its keys are known by their symbols, from the moment it is loaded,
// and a key pressed before the next keymap came is let go by its release.
TEST_F(DInputXTest, AKeymapNotLaidOutByEvdevIsReadBySymbols) {
  if (!Require(Succeeds("command -v xkbcomp"), "xkbcomp")) return;
  IDirectInputDeviceA* kb = Open(GUID_SysKeyboard, c_dfDIKeyboard);
  const std::string keymap =
      "xkb_keymap {\n"
      "xkb_keycodes \"(unnamed)\" { minimum = 8; maximum = 255;"
      " <K1> = 9; <K2> = 10; <K3> = 11; <K4> = 12; };\n"
      "xkb_types \"(unnamed)\" { include \"complete\" };\n"
      "xkb_compatibility \"(unnamed)\" { include \"complete\" };\n"
      "xkb_symbols \"(unnamed)\" { key <K1> {[Up]}; key <K2> {[E]}; key <K3> {[KP_Left]};"
      " key <K4> {[F3]}; };\n"
      "};\n";
  ASSERT_TRUE(Succeeds("printf '%s' '" + keymap + "' | DISPLAY=" + server.Display() +
                       " timeout 10 xkbcomp -w0 - " + server.Display()));
  struct Case {
    const char* key;
    BYTE dik;  // at evdev's places these key codes would be Escape, 1, 2 and 3
  };
  const Case cases[] = {{"Up", DIK_UP}, {"E", DIK_E}, {"KP_Left", DIK_NUMPAD4}, {"F3", DIK_F3}};
  BYTE keys[256];
  for (const Case& c : cases) {
    Xdo(std::string("keydown ") + c.key, 1);
    ASSERT_EQ(kb->GetDeviceState(sizeof keys, keys), DI_OK);
    std::string down;
    for (int k = 0; k < 256; ++k)
      if (keys[k]) down += std::to_string(k) + " ";
    EXPECT_EQ(down, std::to_string(c.dik) + " ") << c.key;
    Xdo(std::string("keyup ") + c.key, 1);
  }

  // A key held while the keymap changes (its code now means Down) is let go by its release.
  Xdo("keydown Up", 1);
  const std::string other = keymap.substr(0, keymap.find("key <K1> {[Up]};")) +
                            "key <K1> {[Down]};" +
                            keymap.substr(keymap.find("key <K1> {[Up]};") + 16);
  ASSERT_TRUE(Succeeds("printf '%s' '" + other + "' | DISPLAY=" + server.Display() +
                       " timeout 10 xkbcomp -w0 - " + server.Display()));
  Xdo("keyup Down", 1);
  ASSERT_EQ(kb->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(keys[DIK_UP], 0) << "Up stuck";
  EXPECT_EQ(keys[DIK_DOWN], 0);
}

TEST_F(DInputXTest, MouseMotionIsRelativeAndGoesOnAtTheEdge) {
  IDirectInputDeviceA* mouse = Open(GUID_SysMouse, c_dfDIMouse);
  DIMOUSESTATE s{};
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
  Xdo("mousemove_relative -- 30 -20", 1);
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.lX, 30);
  EXPECT_EQ(s.lY, -20);
  // The next read has only what came since.
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.lX, 0);
  EXPECT_EQ(s.lY, 0);

  // At the screen's top-left corner the pointer stops; the motion does not.
  ASSERT_TRUE(Succeeds("DISPLAY=" + server.Display() + " timeout 10 xdotool mousemove 0 0"));
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);  // an absolute warp is no motion
  for (int i = 0; i < 3; ++i) Xdo("mousemove_relative -- -40 -40", 1);
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.lX, -120);
  EXPECT_EQ(s.lY, -120);

  Xdo("mousedown 3", 1);
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.rgbButtons[1], 0x80);  // the right button is DirectInput's second
  EXPECT_EQ(s.rgbButtons[0], 0);
  Xdo("mouseup 3", 1);
  Xdo("click 5", 2);  // the wheel, one notch towards the user
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.rgbButtons[1], 0);
  EXPECT_EQ(s.lZ, -120);
}

// The X server goes away under a held key: the program goes on, and the key is up.
TEST_F(DInputXTest, AServerThatGoesAwayEndsOnlyTheReading) {
  IDirectInputDeviceA* kb = Open(GUID_SysKeyboard, c_dfDIKeyboard);
  Xdo("keydown Up", 1);
  BYTE keys[256];
  ASSERT_EQ(kb->GetDeviceState(sizeof keys, keys), DI_OK);
  ASSERT_EQ(keys[DIK_UP], 0x80);
  server.Stop();
  ASSERT_TRUE(WaitFor([&] { return control->RawInputState() == -1; }));
  ASSERT_EQ(kb->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(keys[DIK_UP], 0);
}

// The server goes away as the reading ends (the last device let go): the reader's goodbye to it
// meets the break, which ends the reading and nothing else.
TEST_F(DInputXTest, AServerThatGoesAwayAsTheReadingEndsEndsNothingElse) {
  Open(GUID_SysKeyboard, c_dfDIKeyboard);
  // Held still, the server answers nothing: the goodbye waits for it until it is gone.
  ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
  std::thread release([&] {
    for (IDirectInputDeviceA* d : devices) d->Release();
    devices.clear();
  });
  server.Stop();  // SIGTERM waits for the stopped server; SIGKILL then ends it
  release.join();
  EXPECT_EQ(control->RawInputState(), 0);
}

TEST_F(DInputXTest, ReadsAreRefusedUntilAcquired) {
  IDirectInputDeviceA* d = nullptr;
  ASSERT_EQ(dinput->CreateDevice(GUID_SysKeyboard, &d, nullptr), DI_OK);
  devices.push_back(d);
  BYTE keys[256];
  EXPECT_EQ(d->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
  ASSERT_EQ(d->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  EXPECT_EQ(d->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
  // An exclusive background keyboard would take every program's keys.
  EXPECT_EQ(d->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_BACKGROUND), DIERR_UNSUPPORTED);
  ASSERT_EQ(d->Acquire(), DI_OK);
  EXPECT_EQ(d->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(d->Unacquire(), DI_OK);
  EXPECT_EQ(d->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
}

}  // namespace
