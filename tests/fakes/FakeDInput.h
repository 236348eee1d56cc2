// Recording fakes of IDirectInput2A, IDirectInputDevice2A and IDirectInputEffect, and a stand-in
// for the binding's DirectInputCreate. Every call goes into the one shared recorder as
// "<object>.<Method>" ("di.EnumDevices", "joy1.SetCooperativeLevel", "spring.Start"), and every
// result comes from it, so any DirectInput code can be produced. Devices are named "keyboard",
// "mouse" and "joy1", "joy2"... (by the joystick list), effects "spring", "triangle", "custom".
#ifndef TESTS_FAKES_FAKEDINPUT_H
#define TESTS_FAKES_FAKEDINPUT_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "input/DInput.h"

// What a fake device answers with.
struct FakeDeviceSetup {
  std::string productName = "Fake Device";
  DWORD capsFlags = DIDC_ATTACHED;
  DWORD maxForce = 10;  // of the X and Y objects
  DWORD resolution = 1000;
  int objects = 3;          // how many EnumObjects reports
  std::vector<BYTE> state;  // what GetDeviceState copies out (zero-padded)
};

// A call with a record worth checking.
struct FakeProperty {
  std::string device;
  REFDIPROP prop;
  DWORD how;
  DWORD obj;
  DWORD size;
  DWORD data;  // dwData, or lMin
  LONG max;    // lMax for ranges
};
struct FakeEffectCall {
  std::string effect;
  std::string method;  // "Create" or "SetParameters"
  DWORD flags;         // SetParameters' DIEP_ flags
  DIEFFECT eff;
  std::vector<DWORD> axes;
  std::vector<LONG> direction;
  std::vector<DICONDITION> conditions;
  DIPERIODIC periodic;
};

struct FakeDInputState {
  std::vector<DIDEVICEINSTANCEA> joysticks;      // what EnumDevices reports, in order
  std::map<std::string, FakeDeviceSetup> setup;  // by device name
  std::vector<FakeProperty> properties;
  std::vector<FakeEffectCall> effects;
  std::vector<std::pair<std::string, DWORD>> coopLevels;  // device, flags
  std::vector<std::pair<std::string, DWORD>> objectInfo;  // device, object asked for
  int enumeratedCalls = 0;                                // EnumDevices callback calls made
  // Called as EnumDevices begins, on the enumerating thread (a test holds an enumeration there).
  std::function<void()> onEnumDevices;
  // Called with "<effect>.<Method>" as an effect's call begins (a test moves the clock by it).
  std::function<void(const std::string& call)> onEffectCall;
  int liveEffects = 0;
  int liveDevices = 0;
};
FakeDInputState& FakeDI();

// Clears the fakes' state and the recorder.
void ResetFakeDInput();
// A joystick instance for the list, named and numbered.
DIDEVICEINSTANCEA FakeJoystick(const std::string& name, int n, bool force);
// Stands in for DirectInputCreate: a fresh fake DirectInput each call ("DirectInputCreate").
HRESULT FakeDirectInputCreate(HINSTANCE, DWORD version, LPDIRECTINPUTA* out, LPUNKNOWN outer);
// Clears the fakes and the recorder, and puts a fresh fake DirectInput into DIObject, as the
// device module's start would.
void InstallFakeDirectInput();

#endif
