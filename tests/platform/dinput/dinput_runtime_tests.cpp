// The dinput runtime, loaded as the programs load it ("DInput.dll" through the DInput module),
// against joysticks emulated by umockdev: enumeration, axes and buttons, cooperative levels, the
// effects the device receives, the kernel's errors and a device unplugged while in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "input/DInput.h"
#include "platform/dinput/DInputTest.h"
#include "platform/vcl/AppObject.h"
#include "platform/vcl/Forms.h"
#include "tests/platform/dinput/Effects.h"
#include "tests/platform/dinput/EmulatedJoystick.h"
#include "tests/support/QtTest.h"

namespace {

struct Found {
  std::vector<DIDEVICEINSTANCEA> devices;
  int stopAfter = 0;  // 0: never stop
};

BOOL Collect(LPCDIDEVICEINSTANCEA d, LPVOID ref) {
  auto* f = static_cast<Found*>(ref);
  f->devices.push_back(*d);
  return f->stopAfter && static_cast<int>(f->devices.size()) >= f->stopAfter ? DIENUM_STOP
                                                                             : DIENUM_CONTINUE;
}

template <class T>
struct Released {
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, Released<T>>;

class DInputRuntimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitDInputModule(); }

  void SetUp() override {
    ASSERT_NE(DirectInputCreate, nullptr) << "the dinput runtime did not load";
    IDirectInputA* di = nullptr;
    ASSERT_EQ(DirectInputCreate(nullptr, DIRECTINPUT_VERSION, &di, nullptr), DI_OK);
    void* two = nullptr;
    ASSERT_EQ(di->QueryInterface(IID_IDirectInput2A, &two), S_OK);
    di->Release();
    di2.reset(static_cast<IDirectInput2A*>(two));
  }
  void TearDown() override {
    di2.reset();
    if (form) {
      Application->SetActive(false);
      delete form;
    }
  }

  std::vector<DIDEVICEINSTANCEA> Joysticks(int stopAfter = 0) {
    Found f;
    f.stopAfter = stopAfter;
    EXPECT_EQ(di2->EnumDevices(DIDEVTYPE_JOYSTICK, Collect, &f, DIEDFL_ATTACHEDONLY), DI_OK);
    return f.devices;
  }

  // The first joystick, created, with the joystick data format.
  Ref<IDirectInputDevice2A> Open(int index = 0) {
    auto found = Joysticks();
    EXPECT_GT(found.size(), static_cast<size_t>(index));
    if (found.size() <= static_cast<size_t>(index)) return nullptr;
    IDirectInputDeviceA* d = nullptr;
    EXPECT_EQ(di2->CreateDevice(found[index].guidInstance, &d, nullptr), DI_OK);
    if (!d) return nullptr;
    void* two = nullptr;
    EXPECT_EQ(d->QueryInterface(IID_IDirectInputDevice2A, &two), S_OK);
    d->Release();
    Ref<IDirectInputDevice2A> dev(static_cast<IDirectInputDevice2A*>(two));
    EXPECT_EQ(dev->SetDataFormat(&c_dfDIJoystick), DI_OK);
    return dev;
  }

  // A window of ours in front, for the foreground level.
  HWND Front() {
    if (!form) {
      form = new TForm(nullptr);
      form->Show();
      Application->SetActive(true);
      EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() != nullptr; }));
    }
    return GetForegroundWindow();
  }

  // Acquired exclusively in the foreground, as the game's joystick is.
  void AcquireExclusive(IDirectInputDevice2A* dev) {
    ASSERT_EQ(dev->SetCooperativeLevel(Front(), DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(dev->Acquire(), DI_OK);
  }

  static HRESULT SetRange(IDirectInputDevice2A* dev, LONG lo, LONG hi) {
    DIPROPRANGE r{{sizeof r, sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, lo, hi};
    return dev->SetProperty(DIPROP_RANGE, &r.diph);
  }
  static HRESULT SetDword(IDirectInputDevice2A* dev, REFDIPROP prop, DWORD v) {
    DIPROPDWORD p{{sizeof p, sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, v};
    return dev->SetProperty(prop, &p.diph);
  }

  Ref<IDirectInputEffect> Create(IDirectInputDevice2A* dev, const GUID& guid, const DIEFFECT* e,
                                 HRESULT expect = DI_OK) {
    IDirectInputEffect* out = nullptr;
    EXPECT_EQ(dev->CreateEffect(guid, e, &out, nullptr), expect);
    return Ref<IDirectInputEffect>(out);
  }

  Ref<IDirectInput2A> di2;
  TForm* form = nullptr;
};

TEST_F(DInputRuntimeTest, EnumeratesAttachedJoysticksInOrderAndStopsWhenAsked) {
  EXPECT_TRUE(Joysticks().empty());
  JoystickModel a, b, c;
  a.name = "First Stick";
  b.name = "Second Stick";
  c.name = "Third Stick";
  c.ff.clear();
  EmulatedJoystick ja(a, 11), jb(b, 12), jc(c, 13);

  auto all = Joysticks();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(all[0].tszProductName, "First Stick");
  EXPECT_STREQ(all[1].tszProductName, "Second Stick");
  EXPECT_STREQ(all[2].tszProductName, "Third Stick");
  EXPECT_EQ(all[0].dwDevType & 0xFF, DIDEVTYPE_JOYSTICK);
  EXPECT_FALSE(all[0].guidInstance == all[1].guidInstance);
  EXPECT_EQ(Joysticks(2).size(), 2u);  // DIENUM_STOP ends it

  Found ff;
  EXPECT_EQ(di2->EnumDevices(DIDEVTYPE_JOYSTICK, Collect, &ff,
                             DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK),
            DI_OK);
  EXPECT_EQ(ff.devices.size(), 2u);

  // Every kind: the keyboard and the mouse come first.
  Found every;
  EXPECT_EQ(di2->EnumDevices(0, Collect, &every, DIEDFL_ATTACHEDONLY), DI_OK);
  ASSERT_EQ(every.devices.size(), 5u);
  EXPECT_TRUE(every.devices[0].guidInstance == GUID_SysKeyboard);
  EXPECT_TRUE(every.devices[1].guidInstance == GUID_SysMouse);
}

TEST_F(DInputRuntimeTest, CapabilitiesObjectsAndNominalForce) {
  JoystickModel force, plain;
  plain.ff.clear();
  EmulatedJoystick jf(force, 14), jp(plain, 15);
  auto f = Open(0);
  auto p = Open(1);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(f->GetCapabilities(&caps), DI_OK);
  EXPECT_TRUE(caps.dwFlags & DIDC_FORCEFEEDBACK);
  EXPECT_TRUE(caps.dwFlags & DIDC_ATTACHED);
  EXPECT_FALSE(caps.dwFlags & DIDC_POLLEDDEVICE);
  EXPECT_EQ(caps.dwAxes, 2u);
  EXPECT_EQ(caps.dwButtons, 2u);
  caps.dwSize = sizeof caps;
  ASSERT_EQ(p->GetCapabilities(&caps), DI_OK);
  EXPECT_FALSE(caps.dwFlags & DIDC_FORCEFEEDBACK);

  for (DWORD ofs : {DIJOFS_X, DIJOFS_Y}) {
    DIDEVICEOBJECTINSTANCEA info{};
    info.dwSize = sizeof info;
    ASSERT_EQ(f->GetObjectInfo(&info, ofs, DIPH_BYOFFSET), DI_OK);
    EXPECT_EQ(info.dwOfs, ofs);
    EXPECT_EQ(info.dwFFMaxForce, 10u);
    EXPECT_EQ(info.dwFFForceResolution, 65535u);
    info.dwSize = sizeof info;
    ASSERT_EQ(p->GetObjectInfo(&info, ofs, DIPH_BYOFFSET), DI_OK);
    EXPECT_EQ(info.dwFFMaxForce, 0u);  // no actuator
  }
  DIDEVICEOBJECTINSTANCEA info{};
  info.dwSize = sizeof info;
  EXPECT_EQ(f->GetObjectInfo(&info, DIJOFS_Z, DIPH_BYOFFSET), DIERR_OBJECTNOTFOUND);
  info.dwSize = 1;
  EXPECT_EQ(f->GetObjectInfo(&info, DIJOFS_X, DIPH_BYOFFSET), DIERR_INVALIDPARAM);

  int count = 0;
  auto counter = [](LPCDIDEVICEOBJECTINSTANCEA, LPVOID ref) -> BOOL {
    ++*static_cast<int*>(ref);
    return DIENUM_CONTINUE;
  };
  EXPECT_EQ(f->EnumObjects(counter, &count, DIDFT_ALL), DI_OK);
  EXPECT_EQ(count, 4);
  count = 0;
  EXPECT_EQ(f->EnumObjects(counter, &count, DIDFT_AXIS), DI_OK);
  EXPECT_EQ(count, 2);
}

// The axis scaled from the device's range to DIPROP_RANGE, with the dead zone around the centre.
TEST_F(DInputRuntimeTest, AxisRangeAndDeadZoneEdges) {
  JoystickModel model;
  model.axes = {{ABS_X, -100, 100, 0}, {ABS_Y, 0, 255, 128}};
  EmulatedJoystick j(model, 16);
  auto dev = Open();
  ASSERT_EQ(SetRange(dev.get(), 0, 1000), DI_OK);
  AcquireExclusive(dev.get());

  struct Case {
    DWORD deadZone;
    int raw;
    LONG expected;
  };
  const Case cases[] = {
      {0, -100, 0},     {0, 100, 1000},    {0, 0, 500},
      {0, 50, 750},     {0, -50, 250},     {0, 101, 1000},  // beyond the device's range: its edge
      {2000, 20, 500},  // on the dead zone's edge: still the centre
      {2000, 21, 506},  // just beyond it: scaled from the edge, no jump
      {2000, -20, 500}, {2000, 100, 1000}, {2000, 60, 750},
      {10000, 99, 500}, {10000, 100, 500},  // all of it dead
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetDword(dev.get(), DIPROP_DEADZONE, c.deadZone), DI_OK);
    j.Move(ABS_X, c.raw);
    DIJOYSTATE s{};
    ASSERT_TRUE(j.WaitFor(
        [&] {
          dev->GetDeviceState(sizeof s, &s);
          return s.lX == c.expected;
        },
        std::chrono::seconds(3)))
        << "dead zone " << c.deadZone << ", raw " << c.raw << ": " << s.lX;
  }
  EXPECT_EQ(SetDword(dev.get(), DIPROP_DEADZONE, 10001), DIERR_INVALIDPARAM);
  EXPECT_EQ(SetRange(dev.get(), 5, 5), DIERR_INVALIDPARAM);

  DIPROPRANGE r{{sizeof r, sizeof(DIPROPHEADER), DIJOFS_Y, DIPH_BYOFFSET}, 0, 0};
  ASSERT_EQ(dev->GetProperty(DIPROP_RANGE, &r.diph), DI_OK);
  EXPECT_EQ(r.lMin, 0);
  EXPECT_EQ(r.lMax, 1000);
}

TEST_F(DInputRuntimeTest, ButtonsAndUnmatchedObjects) {
  EmulatedJoystick j(JoystickModel{}, 17);
  auto dev = Open();
  AcquireExclusive(dev.get());
  j.Press(BTN_THUMB, true);
  DIJOYSTATE s{};
  ASSERT_TRUE(j.WaitFor([&] {
    dev->GetDeviceState(sizeof s, &s);
    return s.rgbButtons[1] == 0x80;
  }));
  EXPECT_EQ(s.rgbButtons[0], 0);
  EXPECT_EQ(s.lZ, 0);                    // no such axis
  EXPECT_EQ(s.rgdwPOV[0], 0xFFFFFFFFu);  // no point of view: centred
  EXPECT_EQ(dev->GetDeviceState(sizeof s - 1, &s), DIERR_INVALIDPARAM);
}

TEST_F(DInputRuntimeTest, ExclusiveAndForegroundAcquisition) {
  EmulatedJoystick j(JoystickModel{}, 18);
  auto first = Open();
  auto second = Open();
  EXPECT_EQ(first->GetDeviceState(sizeof(DIJOYSTATE), nullptr), DIERR_NOTACQUIRED);

  // Foreground without our window in front.
  ASSERT_EQ(Application->Active(), false);
  TForm* hidden = new TForm(nullptr);
  ASSERT_EQ(first->SetCooperativeLevel(hidden->Handle(), DISCL_EXCLUSIVE | DISCL_FOREGROUND),
            DI_OK);
  EXPECT_EQ(first->Acquire(), DIERR_OTHERAPPHASPRIO);
  EXPECT_FALSE(j.Grabbed());
  delete hidden;

  AcquireExclusive(first.get());
  EXPECT_TRUE(j.Grabbed());
  EXPECT_EQ(first->Acquire(), S_FALSE);  // already acquired
  EXPECT_EQ(first->SetCooperativeLevel(Front(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND),
            DIERR_ACQUIRED);
  // Another exclusive owner holds it.
  ASSERT_EQ(second->SetCooperativeLevel(Front(), DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  EXPECT_EQ(second->Acquire(), DIERR_OTHERAPPHASPRIO);
  // A non-exclusive reader does not need the grab.
  auto third = Open();
  ASSERT_EQ(third->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  EXPECT_EQ(third->Acquire(), DI_OK);

  EXPECT_EQ(first->Unacquire(), DI_OK);
  EXPECT_FALSE(j.Grabbed());
  EXPECT_EQ(second->Acquire(), DI_OK);
  EXPECT_TRUE(j.Grabbed());

  // Our window goes behind another: the foreground device is given up at once, free for the
  // program in front.
  Application->SetActive(false);
  ASSERT_TRUE(PumpUntil([] { return GetForegroundWindow() == nullptr; }));
  EXPECT_FALSE(j.Grabbed());
  DIJOYSTATE s{};
  EXPECT_EQ(second->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST);
  EXPECT_EQ(second->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);
  EXPECT_EQ(second->Acquire(), DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(third->GetDeviceState(sizeof s, &s), DI_OK);  // background goes on

  EXPECT_EQ(first->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND),
            DIERR_INVALIDPARAM);
  EXPECT_EQ(first->SetCooperativeLevel(Front(), DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE),
            DIERR_INVALIDPARAM);
}

// What the device receives for the game's spring and bounce, against the conversion table.
TEST_F(DInputRuntimeTest, SpringAndBounceReachTheDeviceConverted) {
  EmulatedJoystick j(JoystickModel{}, 19);
  auto dev = Open();
  GameEffect g;
  // Not acquired yet: kept, not downloaded.
  auto spring = Create(dev.get(), GUID_Spring, &g.eff);
  ASSERT_TRUE(spring);
  g.Bounce();
  auto bounce = Create(dev.get(), GUID_Triangle, &g.eff);
  ASSERT_TRUE(bounce);
  EXPECT_TRUE(j.Uploads().empty());
  EXPECT_EQ(spring->Download(), DIERR_NOTEXCLUSIVEACQUIRED);
  EXPECT_EQ(spring->Start(1, 0), DIERR_NOTEXCLUSIVEACQUIRED);

  AcquireExclusive(dev.get());
  ASSERT_EQ(spring->Start(1, 0), DI_OK);  // downloads first
  ASSERT_EQ(j.Uploads().size(), 1u);
  const ff_effect s = j.Uploads()[0].effect;
  EXPECT_EQ(s.type, FF_SPRING);
  EXPECT_EQ(s.direction, 0);
  EXPECT_EQ(s.replay.length, 0);  // INFINITE
  EXPECT_EQ(s.trigger.button, 0);
  for (const ff_condition_effect& c : s.u.condition) {
    EXPECT_EQ(c.right_coeff, 3277);  // 1000 of 10000 → 0x7FFF scale, rounded
    EXPECT_EQ(c.left_coeff, 3277);
    EXPECT_EQ(c.right_saturation, 0);
    EXPECT_EQ(c.left_saturation, 0);
    EXPECT_EQ(c.deadband, 0);
    EXPECT_EQ(c.center, 0);
  }
  ASSERT_EQ(j.Writes().size(), 1u);
  EXPECT_EQ(j.Writes()[0].code, s.id);
  EXPECT_EQ(j.Writes()[0].value, 1);

  // The bounce as PlayBounce plays it: direction and gain, then started.
  struct Case {
    LONG angle;
    DWORD gain;
    uint16_t direction;
    int16_t magnitude;
  };
  const Case cases[] = {
      {9000, 10000, 0x4000, 0x7FFF}, {27000, 5000, 0xC000, 16384}, {-9000, 4000, 0xC000, 13107},
      {45000, 0, 0x4000, 0},         {18000, 1, 0x8000, 3},        {100, 10000, 182, 0x7FFF},
  };
  for (const Case& c : cases) {
    g.direction[0] = c.angle;
    g.eff.dwGain = c.gain;
    ASSERT_EQ(bounce->SetParameters(&g.eff, DIEP_DIRECTION | DIEP_GAIN | DIEP_START), DI_OK);
    const ff_effect b = j.Uploads().back().effect;
    EXPECT_EQ(b.type, FF_PERIODIC);
    EXPECT_EQ(b.u.periodic.waveform, FF_TRIANGLE);
    EXPECT_EQ(b.replay.length, 300);
    EXPECT_EQ(b.u.periodic.period, 600);
    EXPECT_EQ(b.direction, c.direction) << c.angle;
    EXPECT_EQ(b.u.periodic.magnitude, c.magnitude) << c.gain;
    EXPECT_EQ(j.Writes().back().code, b.id);
    EXPECT_EQ(j.Writes().back().value, 1);
  }
  // Updates keep the slot: two effects in the table.
  EXPECT_EQ(j.Effects().size(), 2u);
  EXPECT_EQ(g.eff.dwGain = 10001, 10001u);
  EXPECT_EQ(bounce->SetParameters(&g.eff, DIEP_GAIN), DIERR_INVALIDPARAM);

  ASSERT_EQ(spring->Stop(), DI_OK);
  EXPECT_EQ(j.Writes().back().value, 0);
  ASSERT_EQ(bounce->Unload(), DI_OK);
  ASSERT_EQ(spring->Unload(), DI_OK);
  EXPECT_EQ(j.Erased().size(), 2u);
  EXPECT_TRUE(j.Effects().empty());
  EXPECT_EQ(spring->Stop(), DIERR_NOTDOWNLOADED);
}

TEST_F(DInputRuntimeTest, ForcesEndWithTheExclusiveAcquisition) {
  EmulatedJoystick j(JoystickModel{}, 27);
  auto dev = Open();
  AcquireExclusive(dev.get());
  GameEffect g;
  auto spring = Create(dev.get(), GUID_Spring, &g.eff);
  ASSERT_EQ(spring->Start(1, 0), DI_OK);
  const int id = j.Uploads().back().effect.id;
  DWORD status = 0;
  ASSERT_EQ(spring->GetEffectStatus(&status), DI_OK);
  EXPECT_TRUE(status & DIEGES_PLAYING);

  // Another program comes in front: the spring stops with the grab.
  Application->SetActive(false);
  ASSERT_TRUE(PumpUntil([] { return GetForegroundWindow() == nullptr; }));
  EXPECT_FALSE(j.Grabbed());
  ASSERT_FALSE(j.Writes().empty());
  EXPECT_EQ(j.Writes().back().code, id);
  EXPECT_EQ(j.Writes().back().value, 0);
  ASSERT_EQ(spring->GetEffectStatus(&status), DI_OK);
  EXPECT_FALSE(status & DIEGES_PLAYING);
  // Behind the other program it may not start again, downloaded as it is: the stick is not ours.
  const size_t writes = j.Writes().size();
  EXPECT_EQ(dev->Acquire(), DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(spring->Start(1, 0), DIERR_NOTEXCLUSIVEACQUIRED);
  EXPECT_EQ(j.Writes().size(), writes);
  // Still downloaded: back in front it plays again without another upload.
  const size_t uploads = j.Uploads().size();
  Front();
  Application->SetActive(true);
  ASSERT_TRUE(PumpUntil([] { return GetForegroundWindow() != nullptr; }));
  ASSERT_EQ(dev->Acquire(), DI_OK);
  ASSERT_EQ(spring->Start(1, 0), DI_OK);
  EXPECT_EQ(j.Uploads().size(), uploads);
  EXPECT_EQ(j.Writes().back().value, 1);
}

BOOL CollectEffect(LPCDIEFFECTINFOA info, LPVOID ref) {
  static_cast<std::vector<DIEFFECTINFOA>*>(ref)->push_back(*info);
  return DIENUM_CONTINUE;
}

// What each class of device is to DirectInput: force feedback or not, and the effects it plays,
// natively or emulated on its constant force.
TEST_F(DInputRuntimeTest, EachDeviceClassListsWhatItCanPlay) {
  struct Case {
    JoystickModel model;
    bool force;
    std::vector<std::string> effects;  // EnumEffects' names, in order
    std::vector<std::string> emulated;
  };
  JoystickModel rumbleOnly = JoystickModel::Gamepad();
  rumbleOnly.ff = {FF_RUMBLE};
  const std::vector<std::string> all = {
      "Constant Force", "Ramp Force", "Square", "Sine",    "Triangle", "Sawtooth Up",
      "Sawtooth Down",  "Spring",     "Damper", "Inertia", "Friction", "Custom Force"};
  const Case cases[] = {
      {JoystickModel::Gamepad(), false, {}, {}},
      {rumbleOnly, false, {}, {}},
      {JoystickModel::Wheel(),
       true,
       {"Constant Force", "Ramp Force", "Square", "Sine", "Triangle", "Sawtooth Up",
        "Sawtooth Down", "Spring", "Custom Force"},
       {"Ramp Force", "Square", "Sine", "Triangle", "Sawtooth Up", "Sawtooth Down", "Spring",
        "Custom Force"}},
      {JoystickModel::PidStick(), true, all, {"Custom Force"}},
  };
  int number = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.name + " with " + std::to_string(c.model.ff.size()) + " FF bits");
    EmulatedJoystick j(c.model, number++);
    auto dev = Open();
    ASSERT_TRUE(dev);
    DIDEVCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(dev->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ((caps.dwFlags & DIDC_FORCEFEEDBACK) != 0, c.force);
    Found ff;
    ASSERT_EQ(di2->EnumDevices(DIDEVTYPE_JOYSTICK, Collect, &ff,
                               DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK),
              DI_OK);
    EXPECT_EQ(ff.devices.size(), c.force ? 1u : 0u);
    DIDEVICEOBJECTINSTANCEA x{};
    x.dwSize = sizeof x;
    ASSERT_EQ(dev->GetObjectInfo(&x, DIJOFS_X, DIPH_BYOFFSET), DI_OK);
    EXPECT_EQ(x.dwFFMaxForce, c.force ? 10u : 0u);

    std::vector<DIEFFECTINFOA> listed;
    ASSERT_EQ(dev->EnumEffects(CollectEffect, &listed, DIEFT_ALL), DI_OK);
    std::vector<std::string> names;
    for (const DIEFFECTINFOA& e : listed) names.push_back(e.tszName);
    EXPECT_EQ(names, c.effects);
    std::vector<DIEFFECTINFOA> conditions;
    ASSERT_EQ(dev->EnumEffects(CollectEffect, &conditions, DIEFT_CONDITION), DI_OK);
    for (const DIEFFECTINFOA& e : conditions) {
      EXPECT_EQ(DIEFT_GETTYPE(e.dwEffType), DIEFT_CONDITION) << e.tszName;
      EXPECT_TRUE(e.dwEffType & DIEFT_DEADBAND);
    }

    // Every type: its information and its creation agree with the list.
    AcquireExclusive(dev.get());
    for (const GUID* g : {&GUID_ConstantForce, &GUID_RampForce, &GUID_Square, &GUID_Sine,
                          &GUID_Triangle, &GUID_SawtoothUp, &GUID_SawtoothDown, &GUID_Spring,
                          &GUID_Damper, &GUID_Inertia, &GUID_Friction, &GUID_CustomForce}) {
      std::string name;
      for (const DIEFFECTINFOA& e : listed)
        if (e.guid == *g) name = e.tszName;
      DIEFFECTINFOA info{};
      info.dwSize = sizeof info;
      EXPECT_EQ(dev->GetEffectInfo(&info, *g), name.empty() ? DIERR_UNSUPPORTED : DI_OK) << name;
      IDirectInputEffect* e = nullptr;
      const HRESULT hr = dev->CreateEffect(*g, nullptr, &e, nullptr);
      Ref<IDirectInputEffect> effect(e);
      if (name.empty()) {
        // Never "not registered": the device is there, it cannot play this.
        EXPECT_EQ(hr, DIERR_UNSUPPORTED);
        continue;
      }
      ASSERT_EQ(hr, DI_OK) << name;
      DWORD status = 0;
      ASSERT_EQ(effect->GetEffectStatus(&status), DI_OK);
      const bool emulated =
          std::find(c.emulated.begin(), c.emulated.end(), name) != c.emulated.end();
      EXPECT_EQ((status & DIEGES_EMULATED) != 0, emulated) << name;
    }
    // Properties of forces the pad has none of.
    EXPECT_EQ(SetDword(dev.get(), DIPROP_AUTOCENTER, 0), c.force ? DI_OK : DIERR_UNSUPPORTED);
    EXPECT_EQ(SetDword(dev.get(), DIPROP_FFGAIN, 5000), c.force ? DI_OK : DIERR_UNSUPPORTED);
    DIEFFECTINFOA info{};
    info.dwSize = 12;
    EXPECT_EQ(dev->GetEffectInfo(&info, GUID_Spring), DIERR_INVALIDPARAM);
  }
}

// The wheel's spring is a constant force the runtime computes from the wheel's position: the
// coefficient times the distance from the centre, pushing back, on one axis a level that changes
// sign; the pedals' axis joins in as a second direction.
TEST_F(DInputRuntimeTest, AWheelFeelsItsSpringAsConstantForcesThatFollowIt) {
  EmulatedJoystick j(JoystickModel::Wheel(), 77);
  auto dev = Open();
  AcquireExclusive(dev.get());
  ASSERT_EQ(SetDword(dev.get(), DIPROP_AUTOCENTER, DIPROPAUTOCENTER_OFF), DI_OK);
  ASSERT_FALSE(j.Writes().empty());
  EXPECT_EQ(j.Writes().back().code, FF_AUTOCENTER);
  EXPECT_EQ(j.Writes().back().value, 0);
  GameEffect g;
  auto spring = Create(dev.get(), GUID_Spring, &g.eff);
  ASSERT_TRUE(spring);
  ASSERT_EQ(spring->Start(1, 0), DI_OK);
  auto last = [&] {
    const auto u = j.Uploads();
    return u.empty() ? ff_effect{} : u.back().effect;
  };
  ASSERT_TRUE(j.WaitFor([&] { return !j.Uploads().empty(); }));
  const int16_t slot = last().id;
  EXPECT_EQ(last().type, FF_CONSTANT);
  EXPECT_EQ(last().replay.length, 0);  // held until the next level

  struct Case {
    int wheel, pedals;  // raw positions, both 0..1000
    DWORD gain;         // DIPROP_FFGAIN, which this device leaves to the runtime
    int16_t level;
    uint16_t direction;
  };
  // Coefficient 1000 of 10000: at the wheel's end a tenth of the full force, 3277 of 0x7FFF.
  const Case cases[] = {
      {1000, 500, 10000, 3277, 0x4000},   // turned right: pulled back left
      {750, 500, 10000, 1638, 0x4000},    // half way: half the force
      {0, 500, 10000, -3277, 0x4000},     // turned left: the same way, the other sign
      {250, 500, 10000, -1638, 0x4000},   //
      {500, 1000, 10000, -3277, 0x0000},  // pedal pressed: the force along the other axis
      {1000, 1000, 10000, 4633, 0x6000},  // both: one force between them
      {1000, 500, 5000, 1638, 0x4000},    // the device's gain halves it
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetDword(dev.get(), DIPROP_FFGAIN, c.gain), DI_OK);
    j.Move(ABS_X, c.wheel);
    j.Move(ABS_Y, c.pedals);
    EXPECT_TRUE(j.WaitFor(
        [&] { return last().u.constant.level == c.level && last().direction == c.direction; },
        std::chrono::seconds(3)))
        << "wheel " << c.wheel << ", pedals " << c.pedals << ", gain " << c.gain << ": level "
        << last().u.constant.level << " towards " << last().direction;
    EXPECT_EQ(last().id, slot);  // one force, updated in place
  }
  // Centred: no force, and nothing uploaded while nothing changes.
  j.Move(ABS_X, 500);
  j.Move(ABS_Y, 500);
  ASSERT_TRUE(j.WaitFor([&] { return last().u.constant.level == 0; }, std::chrono::seconds(3)));
  const size_t quiet = j.Uploads().size();
  DWORD status = 0;
  ASSERT_EQ(spring->GetEffectStatus(&status), DI_OK);
  EXPECT_EQ(status, DIEGES_PLAYING | DIEGES_EMULATED);
  EXPECT_LE(j.Uploads().size(), quiet + 1);

  // Stopped: the force ends and its slot is freed.
  ASSERT_EQ(spring->Stop(), DI_OK);
  EXPECT_TRUE(j.WaitFor([&] { return j.Effects().empty(); }));
  EXPECT_EQ(j.Writes().back().code, slot);
  EXPECT_EQ(j.Writes().back().value, 0);
  ASSERT_EQ(spring->GetEffectStatus(&status), DI_OK);
  EXPECT_EQ(status, DIEGES_EMULATED);
}

// The game's bounce on the wheel: the triangle stepped every millisecond for its 0.3 s, half of
// its period, up to its full level and back, towards the bounce's way; then it ends by itself.
TEST_F(DInputRuntimeTest, AWheelFeelsTheBounceAsTheTrianglesSteps) {
  EmulatedJoystick j(JoystickModel::Wheel(), 78);
  auto dev = Open();
  AcquireExclusive(dev.get());
  GameEffect g;
  g.Bounce();
  auto bounce = Create(dev.get(), GUID_Triangle, &g.eff);
  ASSERT_TRUE(bounce);
  g.direction[0] = 27000;  // from the west
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(bounce->SetParameters(&g.eff, DIEP_DIRECTION | DIEP_GAIN | DIEP_START), DI_OK);
  // Reported over once the device has stopped it and freed its slot.
  DWORD status = 0;
  ASSERT_TRUE(j.WaitFor([&] {
    return bounce->GetEffectStatus(&status) == DI_OK && !(status & DIEGES_PLAYING);
  })) << "the bounce never ended";
  EXPECT_TRUE(j.Effects().empty());
  ASSERT_FALSE(j.Writes().empty());
  const auto ended = j.Writes().back().at;
  EXPECT_EQ(j.Writes().back().value, 0);
  EXPECT_GE(ended - started, std::chrono::milliseconds(300));

  // West is the half-turn's other side: east with the level's sign turned.
  std::vector<int16_t> levels;
  for (const auto& u : j.Uploads()) {
    EXPECT_EQ(u.effect.type, FF_CONSTANT);
    if (u.effect.u.constant.level == 0) continue;
    EXPECT_EQ(u.effect.direction, 0x4000);
    levels.push_back(static_cast<int16_t>(-u.effect.u.constant.level));
  }
  // Steps of about a millisecond, fewer on a loaded machine (how often is bench/input's to judge):
  // enough of them to show the rise and the fall.
  ASSERT_GE(levels.size(), 10u);
  const auto peak = std::max_element(levels.begin(), levels.end());
  EXPECT_GE(*peak, 0x7FFF * 95 / 100);
  EXPECT_TRUE(std::is_sorted(levels.begin(), peak + 1)) << "not rising to the peak";
  EXPECT_TRUE(std::is_sorted(peak, levels.end(), std::greater<int16_t>())) << "not falling";
  EXPECT_GT(peak - levels.begin(), static_cast<long>(levels.size() / 4));
  EXPECT_LT(peak - levels.begin(), static_cast<long>(levels.size() * 3 / 4));
}

// The PID stick plays the game's effects itself: the kernel's spring and triangle.
TEST_F(DInputRuntimeTest, APidStickGetsNativeEffects) {
  EmulatedJoystick j(JoystickModel::PidStick(), 79);
  auto dev = Open();
  AcquireExclusive(dev.get());
  GameEffect g;
  auto spring = Create(dev.get(), GUID_Spring, &g.eff);
  g.Bounce();
  auto bounce = Create(dev.get(), GUID_Triangle, &g.eff);
  ASSERT_TRUE(spring && bounce);
  const auto ups = j.Uploads();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].effect.type, FF_SPRING);
  EXPECT_EQ(ups[1].effect.type, FF_PERIODIC);
  EXPECT_EQ(ups[1].effect.u.periodic.waveform, FF_TRIANGLE);
  ASSERT_EQ(SetDword(dev.get(), DIPROP_FFGAIN, 5000), DI_OK);
  EXPECT_EQ(j.Writes().back().code, FF_GAIN);
  EXPECT_EQ(j.Writes().back().value, 0x7FFF + 1);
}

// Several rendered effects on one device sum into its one constant force, clipped at the
// device's range.
TEST_F(DInputRuntimeTest, RenderedEffectsSumClipped) {
  EmulatedJoystick j(JoystickModel::Wheel(), 80);
  auto dev = Open();
  AcquireExclusive(dev.get());
  XAxisEffect<DIPERIODIC> square({8000, 0, 0, 10000000});  // 10 s: its first half at +8000
  auto a = Create(dev.get(), GUID_Square, &square.eff);
  auto b = Create(dev.get(), GUID_Square, &square.eff);
  auto level = [&] { return j.Uploads().empty() ? 0 : j.Uploads().back().effect.u.constant.level; };
  ASSERT_EQ(a->Start(1, 0), DI_OK);
  EXPECT_TRUE(j.WaitFor([&] { return level() == 26214; })) << level();  // 8000 of 10000
  ASSERT_EQ(b->Start(1, 0), DI_OK);
  EXPECT_TRUE(j.WaitFor([&] { return level() == 0x7FFF; })) << level();  // 16000, clipped
  EXPECT_EQ(j.Effects().size(), 1u);
  ASSERT_EQ(a->Stop(), DI_OK);
  EXPECT_TRUE(j.WaitFor([&] { return level() == 26214; })) << level();
}

// A wheel whose renderer cannot start (no eventfd to be had) says so once, refuses the forces it
// would have rendered and still plays its own constant force; and it goes without a hang.
TEST_F(DInputRuntimeTest, AWheelWhoseRendererCannotStartPlaysItsOwnForcesAlone) {
  const auto* control = GetProcAddressAs<TDInputTestControl>(DInputLib, DInputTestControlName)();
  ASSERT_NE(control, nullptr);
  EmulatedJoystick j(JoystickModel::Wheel(), 87);
  control->FailRendererWakeups(EMFILE);
  testing::internal::CaptureStderr();
  {
    auto dev = Open();
    AcquireExclusive(dev.get());
    GameEffect g;
    auto spring = Create(dev.get(), GUID_Spring, &g.eff);
    ASSERT_TRUE(spring);
    EXPECT_EQ(spring->Start(1, 0), DIERR_UNSUPPORTED);
    EXPECT_EQ(spring->Start(1, 0), DIERR_UNSUPPORTED);
    DWORD status = 1;
    EXPECT_EQ(spring->GetEffectStatus(&status), DI_OK);
    EXPECT_FALSE(status & DIEGES_PLAYING);

    XAxisEffect<DICONSTANTFORCE> push({5000});
    auto constant = Create(dev.get(), GUID_ConstantForce, &push.eff);
    ASSERT_TRUE(constant);
    ASSERT_EQ(constant->Start(1, 0), DI_OK);
    EXPECT_TRUE(j.WaitFor([&] {
      const auto u = j.Uploads();
      return !u.empty() && u.back().effect.u.constant.level == 16384;
    }));
    ASSERT_EQ(spring->Stop(), DI_OK);
  }
  control->FailRendererWakeups(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "DirectInput: /dev/input/event87 (Emulated Wheel) cannot have the forces its driver "
            "does not offer rendered (eventfd: Too many open files); it plays only its own.\n");
}

// The device refusing a step of the emulated custom force ends its play: reported stopped, not
// left "playing" with nothing on the device.
TEST_F(DInputRuntimeTest, AFailedStepEndsTheEmulatedCustomForce) {
  EmulatedJoystick j(JoystickModel{}, 81);
  auto dev = Open();
  AcquireExclusive(dev.get());
  LONG samples[] = {10000, -10000};
  CustomForceEffect c(1, 20000, 2, samples, INFINITE, 10000);
  c.OnXAlone();
  auto effect = Create(dev.get(), GUID_CustomForce, &c.eff);
  ASSERT_TRUE(effect);
  ASSERT_EQ(effect->Start(1, 0), DI_OK);
  DWORD status = 0;
  ASSERT_EQ(effect->GetEffectStatus(&status), DI_OK);
  EXPECT_TRUE(status & DIEGES_PLAYING);
  j.FailNext("upload", EIO);
  EXPECT_TRUE(j.WaitFor([&] {
    effect->GetEffectStatus(&status);
    return !(status & DIEGES_PLAYING);
  })) << "still reported playing after the device refused a step";
  ASSERT_FALSE(j.Writes().empty());
  EXPECT_EQ(j.Writes().back().value, 0);  // and stopped on the device
  // It plays again when asked.
  ASSERT_EQ(effect->Start(1, 0), DI_OK);
  ASSERT_EQ(effect->GetEffectStatus(&status), DI_OK);
  EXPECT_TRUE(status & DIEGES_PLAYING);
}

// A stick the user may read but not write steers without forces, and the runtime says why, once,
// on the standard error.
TEST_F(DInputRuntimeTest, AStickOpenedReadOnlySaysWhy) {
  const auto* control = GetProcAddressAs<TDInputTestControl>(DInputLib, DInputTestControlName)();
  ASSERT_NE(control, nullptr);
  JoystickModel plain;
  plain.name = "Plain Stick";
  plain.ff.clear();
  EmulatedJoystick j(JoystickModel{}, 82), p(plain, 83);
  control->FailJoystickWrites(EACCES);
  testing::internal::CaptureStderr();
  auto dev = Open(0);
  auto again = Open(0);
  auto noForce = Open(1);
  control->FailJoystickWrites(EROFS);
  EmulatedJoystick other(JoystickModel{}, 84);
  auto third = Open(2);
  control->FailJoystickWrites(0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "DirectInput: /dev/input/event82 (Emulated Force Stick) opened without force "
            "feedback: no permission to write it; a desktop gives the user at its seat access "
            "to joysticks (the \"uaccess\" rule), elsewhere a udev rule can (see the README).\n"
            "DirectInput: /dev/input/event84 (Emulated Force Stick) opened without force "
            "feedback: it cannot be written (Read-only file system).\n");
  ASSERT_TRUE(dev);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(dev->GetCapabilities(&caps), DI_OK);
  EXPECT_FALSE(caps.dwFlags & DIDC_FORCEFEEDBACK);
  GameEffect g;
  Create(dev.get(), GUID_Spring, &g.eff, DIERR_UNSUPPORTED);
  // It still steers.
  AcquireExclusive(dev.get());
  j.Move(ABS_X, 255);
  DIJOYSTATE s{};
  EXPECT_TRUE(j.WaitFor([&] {
    dev->GetDeviceState(sizeof s, &s);
    return s.lX == 0xFFFF;
  }));
}

// A foreground device acquired on a thread of its own follows the focus as one acquired on the
// main thread does.
TEST_F(DInputRuntimeTest, AForegroundDeviceAcquiredOnAnotherThreadFollowsTheFocus) {
  EmulatedJoystick j(JoystickModel{}, 85);
  const HWND front = Front();
  Ref<IDirectInputDevice2A> dev;
  std::thread worker([&] {
    dev = Open();
    if (!dev) return;
    EXPECT_EQ(dev->SetCooperativeLevel(front, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    EXPECT_EQ(dev->Acquire(), DI_OK);
  });
  worker.join();
  ASSERT_TRUE(dev);
  ASSERT_TRUE(j.Grabbed());
  Application->SetActive(false);
  ASSERT_TRUE(PumpUntil([] { return GetForegroundWindow() == nullptr; }));
  EXPECT_FALSE(j.Grabbed()) << "kept behind another program";
  std::thread reader([&] {
    DIJOYSTATE s{};
    EXPECT_EQ(dev->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST);
  });
  reader.join();
}

// A custom force on a device without FF_CUSTOM: one constant force, stepped through the samples
// at the sample period, then stopped.
TEST_F(DInputRuntimeTest, EmulatedCustomForceStepsThroughTheSamples) {
  EmulatedJoystick j(JoystickModel{}, 22);
  auto dev = Open();
  AcquireExclusive(dev.get());
  LONG samples[] = {10000, -5000, 0, 2500};
  CustomForceEffect c(1, 20000, 4, samples, 80000, 10000);
  c.OnXAlone();
  auto effect = Create(dev.get(), GUID_CustomForce, &c.eff);
  ASSERT_TRUE(effect);
  DWORD status = 0;
  ASSERT_EQ(effect->GetEffectStatus(&status), DI_OK);
  EXPECT_TRUE(status & DIEGES_EMULATED);
  const size_t before = j.Uploads().size();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(effect->Start(1, 0), DI_OK);
  ASSERT_TRUE(j.WaitFor([&] {
    const auto w = j.Writes();
    return w.size() >= 2 && w.back().value == 0;
  })) << "the emulated force never stopped";

  const auto ups = j.Uploads();
  ASSERT_EQ(ups.size() - before, 4u);
  const int16_t levels[] = {0x7FFF, -16384, 0, 8192};
  for (size_t k = 0; k < 4; ++k) {
    const ff_effect& f = ups[before + k].effect;
    EXPECT_EQ(f.type, FF_CONSTANT);
    EXPECT_EQ(f.u.constant.level, levels[k]) << k;
    EXPECT_EQ(f.direction, 0x4000);  // east: the X axis's positive way
    EXPECT_EQ(f.id, ups[before].effect.id);
    // Never early: sample k plays no sooner than k periods after the play's start.
    EXPECT_GE(ups[before + k].at - started, std::chrono::milliseconds(20) * k);
  }
  const auto w = j.Writes();
  EXPECT_GE(w.back().at - started, std::chrono::milliseconds(80));
  EXPECT_EQ(effect->Unload(), DI_OK);
}

// A one-axis effect takes one direction value, polar or cartesian, and plays along its axis: the
// polar angle is the axis's own way, the cartesian sign picks the way along it.
TEST_F(DInputRuntimeTest, AOneAxisEffectPlaysAlongItsAxis) {
  EmulatedJoystick j(JoystickModel{}, 28);
  auto dev = Open();
  AcquireExclusive(dev.get());
  struct Case {
    DWORD axis;
    DWORD coords;
    LONG direction;
    uint16_t kernel;
  };
  const Case cases[] = {
      {DIJOFS_X, DIEFF_POLAR, 9000, 0x4000},    // as Vimble makes it
      {DIJOFS_Y, DIEFF_POLAR, 9000, 0x8000},    // south: the Y axis's positive way
      {DIJOFS_X, DIEFF_CARTESIAN, -1, 0xC000},  // west
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << cs.axis << " flags " << cs.coords);
    LONG samples[] = {-10000, 5000};
    CustomForceEffect c(1, 20000, 2, samples, 40000, 10000);
    c.OnOneAxis(cs.axis);
    c.eff.dwFlags = DIEFF_OBJECTOFFSETS | cs.coords;
    c.direction[0] = cs.direction;
    auto effect = Create(dev.get(), GUID_CustomForce, &c.eff);
    ASSERT_TRUE(effect);
    // Given back as it was given: one value, in its own form.
    LONG back[2] = {0, 0};
    DIEFFECT got{};
    got.dwSize = sizeof got;
    got.cAxes = 2;
    got.rglDirection = back;
    ASSERT_EQ(effect->GetParameters(&got, DIEP_DIRECTION), DI_OK);
    EXPECT_EQ(back[0], cs.direction);
    EXPECT_EQ(got.dwFlags & (DIEFF_POLAR | DIEFF_CARTESIAN), cs.coords);
    ASSERT_EQ(effect->SetParameters(&c.eff, DIEP_DIRECTION | DIEP_AXES), DI_OK);

    const size_t before = j.Uploads().size();
    const size_t writes = j.Writes().size();
    ASSERT_EQ(effect->Start(1, 0), DI_OK);
    ASSERT_TRUE(j.WaitFor([&] {
      const auto w = j.Writes();
      return w.size() >= writes + 2 && w.back().value == 0;
    })) << "the play never ended";
    const auto ups = j.Uploads();
    ASSERT_EQ(ups.size() - before, 2u);
    const int16_t levels[] = {-0x7FFF, 16384};
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(ups[before + k].effect.type, FF_CONSTANT);
      EXPECT_EQ(ups[before + k].effect.direction, cs.kernel) << k;
      EXPECT_EQ(ups[before + k].effect.u.constant.level, levels[k]) << k;
    }
    EXPECT_EQ(effect->Unload(), DI_OK);
  }
}

// A device with a custom waveform of its own gets the samples themselves.
TEST_F(DInputRuntimeTest, DeviceCustomWaveformGetsTheSamples) {
  JoystickModel model;
  model.ff = {FF_PERIODIC, FF_CUSTOM, FF_CONSTANT};
  EmulatedJoystick j(model, 26);
  auto dev = Open();
  AcquireExclusive(dev.get());
  LONG samples[] = {10000, -10000, 5000, 0, -2500};
  CustomForceEffect c(1, 10000, 5, samples, 50000, 5000);
  DIEFFECT& e = c.eff;
  auto effect = Create(dev.get(), GUID_CustomForce, &e);
  ASSERT_TRUE(effect);
  DWORD status = 0;
  ASSERT_EQ(effect->GetEffectStatus(&status), DI_OK);
  EXPECT_FALSE(status & DIEGES_EMULATED);
  ASSERT_EQ(j.Uploads().size(), 1u);
  const auto up = j.Uploads()[0];
  EXPECT_EQ(up.effect.type, FF_PERIODIC);
  EXPECT_EQ(up.effect.u.periodic.waveform, FF_CUSTOM);
  EXPECT_EQ(up.effect.u.periodic.period, 50);        // five samples of 10 ms
  EXPECT_EQ(up.effect.u.periodic.magnitude, 16384);  // the gain
  EXPECT_EQ(up.effect.direction, 0x4000);
  EXPECT_EQ(up.custom, (std::vector<int16_t>{0x7FFF, -0x7FFF, 16384, 0, -8192}));

  // Wrong records are refused and the effect keeps what it had.
  DICUSTOMFORCE uneven{2, 10000, 5, samples};
  e.lpvTypeSpecificParams = &uneven;
  EXPECT_EQ(effect->SetParameters(&e, DIEP_TYPESPECIFICPARAMS), DIERR_INVALIDPARAM);
  e.cbTypeSpecificParams = sizeof c.custom - 1;
  EXPECT_EQ(effect->SetParameters(&e, DIEP_TYPESPECIFICPARAMS), DIERR_INVALIDPARAM);
  e.dwSize = 12;
  EXPECT_EQ(effect->SetParameters(&e, DIEP_GAIN), DIERR_INVALIDPARAM);
  EXPECT_EQ(j.Uploads().size(), 1u);
}

// The kernel's errors as DirectInput codes, one upload each.
TEST_F(DInputRuntimeTest, KernelErrorsBecomeDirectInputCodes) {
  EmulatedJoystick j(JoystickModel{}, 23);
  auto dev = Open();
  AcquireExclusive(dev.get());
  GameEffect g;
  auto spring = Create(dev.get(), GUID_Spring, &g.eff);
  ASSERT_EQ(spring->Unload(), DI_OK);
  const std::pair<int, HRESULT> table[] = {
      {ENOSPC, DIERR_DEVICEFULL},           {EINVAL, DIERR_INVALIDPARAM},
      {ENOSYS, DIERR_UNSUPPORTED},          {EOPNOTSUPP, DIERR_UNSUPPORTED},
      {EACCES, DIERR_NOTEXCLUSIVEACQUIRED}, {EPERM, DIERR_NOTEXCLUSIVEACQUIRED},
      {EBUSY, DIERR_OTHERAPPHASPRIO},       {EIO, DIERR_GENERIC},
      {ENOMEM, DIERR_OUTOFMEMORY},
  };
  for (const auto& [err, code] : table) {
    j.FailNext("upload", err);
    EXPECT_EQ(spring->Download(), code) << "errno " << err;
  }
  // ENODEV: the device is gone, and stays gone.
  j.FailNext("upload", ENODEV);
  EXPECT_EQ(spring->Download(), DIERR_INPUTLOST);
  EXPECT_EQ(spring->Start(1, 0), DIERR_INPUTLOST);
  EXPECT_EQ(dev->Acquire(), DIERR_INPUTLOST);
}

TEST_F(DInputRuntimeTest, FullEffectTableAndClosingFreesEffects) {
  JoystickModel model;
  model.effectSlots = 1;
  EmulatedJoystick j(model, 24);
  {
    auto dev = Open();
    AcquireExclusive(dev.get());
    GameEffect g;
    auto spring = Create(dev.get(), GUID_Spring, &g.eff);
    EXPECT_EQ(j.Effects().size(), 1u);
    g.Bounce();
    // The table is full: CreateEffect downloads and fails with the device's answer.
    Create(dev.get(), GUID_Triangle, &g.eff, DIERR_DEVICEFULL);
    // Parameters kept without a download, then the download itself fails.
    auto bounce = Create(dev.get(), GUID_Triangle, nullptr);
    ASSERT_TRUE(bounce);
    EXPECT_EQ(bounce->SetParameters(&g.eff, DIEP_ALLPARAMS | DIEP_NODOWNLOAD), DI_OK);
    EXPECT_EQ(bounce->Download(), DIERR_DEVICEFULL);
    EXPECT_EQ(bounce->SetParameters(&g.eff, DIEP_DIRECTION | DIEP_GAIN | DIEP_START),
              DIERR_DEVICEFULL);
  }
  // The device and its effects released: the kernel frees the file's effects.
  EXPECT_TRUE(j.WaitFor([&] { return j.Effects().empty(); }));
}

TEST_F(DInputRuntimeTest, UnpluggedWhileAcquired) {
  auto j = std::make_unique<EmulatedJoystick>(JoystickModel{}, 25);
  auto dev = Open();
  AcquireExclusive(dev.get());
  GameEffect g;
  auto spring = Create(dev.get(), GUID_Spring, &g.eff);
  ASSERT_TRUE(spring);
  j->Move(ABS_X, 255);
  DIJOYSTATE s{};
  ASSERT_TRUE(j->WaitFor([&] {
    dev->GetDeviceState(sizeof s, &s);
    return s.lX == 0xFFFF;
  }));

  j->Unplug();
  // Noticed within a tenth of a second of reading; the buffer keeps what it had.
  EXPECT_TRUE(j->WaitFor([&] { return dev->GetDeviceState(sizeof s, &s) == DIERR_INPUTLOST; }));
  EXPECT_EQ(s.lX, 0xFFFF);
  EXPECT_EQ(dev->Acquire(), DIERR_INPUTLOST);
  EXPECT_EQ(dev->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST);
  EXPECT_EQ(spring->Start(1, 0), DIERR_INPUTLOST);
  EXPECT_EQ(spring->SetParameters(&g.eff, DIEP_GAIN), DIERR_INPUTLOST);
  EXPECT_EQ(SetDword(dev.get(), DIPROP_AUTOCENTER, 0), DIERR_INPUTLOST);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(dev->GetCapabilities(&caps), DI_OK);
  EXPECT_FALSE(caps.dwFlags & DIDC_ATTACHED);
  EXPECT_TRUE(Joysticks().empty());
  spring.reset();
  dev.reset();
  j.reset();
}

// No X server to read from: the keyboard and the mouse exist, acquire, and report nothing.
TEST_F(DInputRuntimeTest, WithoutAnXServerTheKeyboardAndMouseAreQuiet) {
  const char* old = getenv("DISPLAY");
  const std::string saved = old ? old : "";
  setenv("DISPLAY", ":nowhere", 1);
  const auto* control = GetProcAddressAs<TDInputTestControl>(DInputLib, DInputTestControlName)();
  ASSERT_NE(control, nullptr);
  for (const GUID* guid : {&GUID_SysKeyboard, &GUID_SysMouse}) {
    IDirectInputDeviceA* d = nullptr;
    ASSERT_EQ(di2->CreateDevice(*guid, &d, nullptr), DI_OK);
    Ref<IDirectInputDeviceA> dev(d);
    const bool keyboard = guid == &GUID_SysKeyboard;
    ASSERT_EQ(dev->SetDataFormat(keyboard ? &c_dfDIKeyboard : &c_dfDIMouse), DI_OK);
    ASSERT_EQ(dev->Acquire(), DI_OK);
    EXPECT_TRUE(PumpUntil([&] { return control->RawInputState() == -1; }));
    BYTE state[256];
    std::memset(state, 0x55, sizeof state);
    const DWORD size = keyboard ? 256 : sizeof(DIMOUSESTATE);
    ASSERT_EQ(dev->GetDeviceState(size, state), DI_OK);
    for (DWORD i = 0; i < size; ++i) EXPECT_EQ(state[i], 0) << i;
  }
  EXPECT_EQ(control->RawInputState(), 0);  // nobody holds the reader now
  if (old) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

TEST_F(DInputRuntimeTest, CreateDeviceAndCreateRefusals) {
  IDirectInputDeviceA* d = nullptr;
  GUID unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(di2->CreateDevice(unknown, &d, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(d, nullptr);
  IDirectInputA* other = nullptr;
  EXPECT_EQ(DirectInputCreate(nullptr, 0x0600, &other, nullptr), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(DirectInputCreate(nullptr, 0x0100, &other, nullptr), DIERR_BETADIRECTINPUTVERSION);
  EXPECT_EQ(other, nullptr);
  Found f;
  EXPECT_EQ(di2->EnumDevices(DIDEVTYPE_JOYSTICK, Collect, &f, 0x40), DIERR_INVALIDPARAM);
}

// A program whose DirectInput object and joystick are made and acquired on a worker thread alone:
// the focus listener is registered through the main thread's loop, and a focus that went before
// it was there is followed too.
TEST(DInputFocusTest, ADeviceMadeAndAcquiredOffTheMainThreadFollowsTheFocus) {
  InitDInputModule();
  ASSERT_NE(DirectInputCreate, nullptr);
  EmulatedJoystick j(JoystickModel{}, 86);
  auto* form = new TForm(nullptr);
  form->Show();
  Application->SetActive(true);
  ASSERT_TRUE(PumpUntil([] { return GetForegroundWindow() != nullptr; }));
  const HWND front = GetForegroundWindow();
  Ref<IDirectInputA> di;
  Ref<IDirectInputDeviceA> dev;
  std::thread worker([&] {
    IDirectInputA* d = nullptr;
    ASSERT_EQ(DirectInputCreate(nullptr, DIRECTINPUT_VERSION, &d, nullptr), DI_OK);
    di.reset(d);
    Found f;
    ASSERT_EQ(di->EnumDevices(DIDEVTYPE_JOYSTICK, Collect, &f, DIEDFL_ATTACHEDONLY), DI_OK);
    ASSERT_EQ(f.devices.size(), 1u);
    IDirectInputDeviceA* one = nullptr;
    ASSERT_EQ(di->CreateDevice(f.devices[0].guidInstance, &one, nullptr), DI_OK);
    dev.reset(one);
    ASSERT_EQ(dev->SetDataFormat(&c_dfDIJoystick), DI_OK);
    ASSERT_EQ(dev->SetCooperativeLevel(front, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(dev->Acquire(), DI_OK);
  });
  worker.join();
  ASSERT_TRUE(dev);
  ASSERT_TRUE(j.Grabbed());
  // The focus goes before the main thread's loop has run the registration.
  Application->SetActive(false);
  EXPECT_TRUE(PumpUntil([&] { return !j.Grabbed(); })) << "kept behind another program";
  dev.reset();
  di.reset();
  delete form;
}

}  // namespace
