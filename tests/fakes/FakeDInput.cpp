/*
 * Fakes DirectInput from the top object down to devices and effects. A FakeDirectInput makes
 * FakeDevices, which make FakeEffects, each under a short name such as "joy1" or "spring" that
 * prefixes its calls in the recorder. What they answer and what they were given lives in the one
 * FakeDInputState behind FakeDI(): a test fills in joysticks and setup beforehand, and reads
 * effects, properties and the live counts afterwards. InstallFakeDirectInput() resets that state,
 * so it comes before any setup, and puts a fake in DIObject.
 */
#include "tests/fakes/FakeDInput.h"

#include <cstring>

#include "input/DInputWrap.h"
#include "platform/com/ComObject.h"
#include "tests/fakes/Recorder.h"

namespace {

// Effects are named by kind, so two springs share the name "spring" in the log.
std::string EffectName(REFGUID guid) {
  if (guid == GUID_Spring) return "spring";
  if (guid == GUID_Triangle) return "triangle";
  if (guid == GUID_CustomForce) return "custom";
  return "effect";
}

// Takes what the parameters point to, since the caller may reuse or free those arrays after the
// call. Both axes and direction have cAxes entries, and a null pointer leaves the list empty.
FakeEffectCall Copy(const std::string& name, const std::string& method, DWORD flags,
                    const DIEFFECT& e) {
  FakeEffectCall c{name, method, flags, e, {}, {}, {}, {}};
  if (e.rgdwAxes) c.axes.assign(e.rgdwAxes, e.rgdwAxes + e.cAxes);
  if (e.rglDirection) c.direction.assign(e.rglDirection, e.rglDirection + e.cAxes);
  // The kind of the type-specific block is told by its byte count, not by the effect's GUID: twice
  // sizeof(DICONDITION) gives two conditions, and exactly sizeof(DIPERIODIC) fills periodic.
  if (e.lpvTypeSpecificParams && e.cbTypeSpecificParams % sizeof(DICONDITION) == 0 &&
      e.cbTypeSpecificParams >= sizeof(DICONDITION)) {
    const auto* cond = static_cast<const DICONDITION*>(e.lpvTypeSpecificParams);
    c.conditions.assign(cond, cond + e.cbTypeSpecificParams / sizeof(DICONDITION));
  }
  if (e.lpvTypeSpecificParams && e.cbTypeSpecificParams == sizeof(DIPERIODIC))
    c.periodic = *static_cast<const DIPERIODIC*>(e.lpvTypeSpecificParams);
  return c;
}

class FakeEffect final
    : public ComObject<FakeEffect,
                       ComAnswers<IDirectInputEffect, IID_IUnknown, IID_IDirectInputEffect>> {
 public:
  explicit FakeEffect(std::string name) : name_(std::move(name)) { ++FakeDI().liveEffects; }
  ~FakeEffect() {
    --FakeDI().liveEffects;
    // Logged once, when the effect is destroyed, not for each Release call.
    Recorder().Log(name_ + ".Release");
  }
  HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return Call("Initialize"); }
  HRESULT GetEffectGuid(LPGUID) override { return Call("GetEffectGuid"); }
  HRESULT GetParameters(LPDIEFFECT, DWORD) override { return Call("GetParameters"); }
  HRESULT SetParameters(LPCDIEFFECT eff, DWORD flags) override {
    // Listed before the result is known, so a failed update shows up as well.
    FakeDI().effects.push_back(Copy(name_, "SetParameters", flags, *eff));
    return Call("SetParameters");
  }
  HRESULT Start(DWORD iterations, DWORD flags) override {
    // The arguments are part of the logged name, as in "spring.Start(1,0)", so a test can tell one
    // start from another.
    return Call("Start(" + std::to_string(iterations) + "," + std::to_string(flags) + ")");
  }
  HRESULT Stop() override { return Call("Stop"); }
  HRESULT GetEffectStatus(DWORD*) override { return Call("GetEffectStatus"); }
  HRESULT Download() override { return Call("Download"); }
  HRESULT Unload() override { return Call("Unload"); }
  HRESULT Escape(LPDIEFFESCAPE) override { return Call("Escape"); }

 private:
  HRESULT Call(const std::string& m) {
    // The hook runs before the call is logged and gets the full name, such as "spring.Stop", so a
    // test can act in the middle of an effect call.
    if (FakeDI().onEffectCall) FakeDI().onEffectCall(name_ + "." + m);
    return Recorder().Call(name_, m);
  }
  std::string name_;
};

class FakeDevice final
    : public ComObject<FakeDevice, ComAnswers<IDirectInputDevice2A, IID_IUnknown,
                                              IID_IDirectInputDeviceA, IID_IDirectInputDevice2A>> {
 public:
  explicit FakeDevice(std::string name) : name_(std::move(name)) { ++FakeDI().liveDevices; }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (HRESULT hr = Call("QueryInterface"); FAILED(hr)) {
      *out = nullptr;
      return hr;
    }
    return ComObject::QueryInterface(riid, out);
  }
  ~FakeDevice() {
    --FakeDI().liveDevices;
    Recorder().Log(name_ + ".Release");
  }

  HRESULT GetCapabilities(LPDIDEVCAPS caps) override {
    const HRESULT hr = Call("GetCapabilities");
    if (SUCCEEDED(hr)) caps->dwFlags = Setup().capsFlags;
    return hr;
  }
  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA cb, LPVOID ref, DWORD) override {
    const HRESULT hr = Call("EnumObjects");
    if (FAILED(hr)) return hr;
    for (int i = 0; i < Setup().objects; ++i) {
      DIDEVICEOBJECTINSTANCEA o{};
      o.dwSize = sizeof o;
      // Objects sit 4 bytes apart: with objects at 3 the callback sees offsets 0, 4 and 8.
      o.dwOfs = static_cast<DWORD>(4 * i);
      if (cb(&o, ref) == DIENUM_STOP) break;
    }
    return hr;
  }
  HRESULT GetProperty(REFDIPROP, LPDIPROPHEADER) override { return Call("GetProperty"); }
  HRESULT SetProperty(REFDIPROP prop, LPCDIPROPHEADER h) override {
    // The header's dwSize tells which struct it belongs to; for other sizes data and max stay 0.
    FakeProperty p{name_, prop, h->dwHow, h->dwObj, h->dwSize, 0, 0};
    if (h->dwSize == sizeof(DIPROPDWORD)) p.data = reinterpret_cast<const DIPROPDWORD*>(h)->dwData;
    if (h->dwSize == sizeof(DIPROPRANGE)) {
      // A range's lower end goes into the unsigned data, so -1000 is kept as 4294966296 and has to
      // be cast back to LONG to compare.
      p.data = static_cast<DWORD>(reinterpret_cast<const DIPROPRANGE*>(h)->lMin);
      p.max = reinterpret_cast<const DIPROPRANGE*>(h)->lMax;
    }
    FakeDI().properties.push_back(p);
    return Call("SetProperty");
  }
  HRESULT Acquire() override { return Call("Acquire"); }
  HRESULT Unacquire() override { return Call("Unacquire"); }
  HRESULT GetDeviceState(DWORD cb, LPVOID data) override {
    const HRESULT hr = Call("GetDeviceState");
    if (SUCCEEDED(hr)) {
      // The caller's buffer is filled to its full size whatever the length of state: 4 bytes of
      // state in an 80-byte buffer leave 76 zeros, and a longer state is cut off at cb.
      std::memset(data, 0, cb);
      const auto& s = Setup().state;
      if (!s.empty()) std::memcpy(data, s.data(), std::min<size_t>(cb, s.size()));
    }
    return hr;
  }
  HRESULT GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, DWORD*, DWORD) override {
    return Call("GetDeviceData");
  }
  HRESULT SetDataFormat(LPCDIDATAFORMAT) override { return Call("SetDataFormat"); }
  HRESULT SetEventNotification(HANDLE) override { return Call("SetEventNotification"); }
  HRESULT SetCooperativeLevel(HWND, DWORD flags) override {
    FakeDI().coopLevels.emplace_back(name_, flags);
    return Call("SetCooperativeLevel");
  }
  HRESULT GetObjectInfo(LPDIDEVICEOBJECTINSTANCEA info, DWORD obj, DWORD how) override {
    FakeDI().objectInfo.emplace_back(name_, obj);
    const HRESULT hr = Call("GetObjectInfo");
    // Force limits are given just for the X and Y axes asked for by offset; another object
    // succeeds with info untouched.
    if (SUCCEEDED(hr) && how == DIPH_BYOFFSET && (obj == DIJOFS_X || obj == DIJOFS_Y)) {
      info->dwFFMaxForce = Setup().maxForce;
      info->dwFFForceResolution = Setup().resolution;
    }
    return hr;
  }
  HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEA info) override {
    const HRESULT hr = Call("GetDeviceInfo");
    if (SUCCEEDED(hr))
      std::strncpy(info->tszProductName, Setup().productName.c_str(), MAX_PATH - 1);
    return hr;
  }
  HRESULT RunControlPanel(HWND, DWORD) override { return Call("RunControlPanel"); }
  HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return Call("Initialize"); }
  HRESULT CreateEffect(REFGUID guid, LPCDIEFFECT eff, LPDIRECTINPUTEFFECT* out,
                       LPUNKNOWN) override {
    const std::string name = EffectName(guid);
    FakeDI().effects.push_back(Copy(name, "Create", 0, *eff));
    const HRESULT hr = Call("CreateEffect(" + name + ")");
    *out = SUCCEEDED(hr) ? new FakeEffect(name) : nullptr;
    return hr;
  }
  HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA, LPVOID, DWORD) override {
    return Call("EnumEffects");
  }
  HRESULT GetEffectInfo(LPDIEFFECTINFOA, REFGUID) override { return Call("GetEffectInfo"); }
  HRESULT GetForceFeedbackState(DWORD*) override { return Call("GetForceFeedbackState"); }
  HRESULT SendForceFeedbackCommand(DWORD) override { return Call("SendForceFeedbackCommand"); }
  HRESULT EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override {
    return Call("EnumCreatedEffectObjects");
  }
  HRESULT Escape(LPDIEFFESCAPE) override { return Call("Escape"); }
  HRESULT Poll() override { return Call("Poll"); }
  HRESULT SendDeviceData(DWORD, LPCDIDEVICEOBJECTDATA, DWORD*, DWORD) override {
    return Call("SendDeviceData");
  }

 private:
  HRESULT Call(const std::string& m) { return Recorder().Call(name_, m); }
  // Looked up on each call, so a test can change a device's answers while it is in use.
  FakeDeviceSetup& Setup() { return FakeDI().setup[name_]; }
  std::string name_;
};

class FakeDirectInput final
    : public ComObject<FakeDirectInput, ComAnswers<IDirectInput2A, IID_IUnknown, IID_IDirectInputA,
                                                   IID_IDirectInput2A>> {
 public:
  ~FakeDirectInput() { Recorder().Log("di.Release"); }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (HRESULT hr = Recorder().Call("di", "QueryInterface"); FAILED(hr)) {
      *out = nullptr;
      return hr;
    }
    return ComObject::QueryInterface(riid, out);
  }
  HRESULT CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICEA* out, LPUNKNOWN) override {
    std::string name = "device";
    if (guid == GUID_SysKeyboard) name = "keyboard";
    if (guid == GUID_SysMouse) name = "mouse";
    const auto& list = FakeDI().joysticks;
    // The number is the place in the list at this moment, from 1, and picks the setup entry. If
    // the first of two sticks is removed, the second is made as "joy1" from then on.
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].guidInstance == guid) name = "joy" + std::to_string(i + 1);
    const HRESULT hr = Recorder().Call("di", "CreateDevice(" + name + ")");
    *out = SUCCEEDED(hr) ? new FakeDevice(name) : nullptr;
    return hr;
  }
  HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA cb, LPVOID ref, DWORD flags) override {
    // type and flags are logged but don't filter the list, and a set failure still lets the
    // callbacks run before it is returned.
    const HRESULT hr = Recorder().Call(
        "di", "EnumDevices(" + std::to_string(type) + "," + std::to_string(flags) + ")");
    // Called ahead of the copy, so a change it makes to joysticks counts in this enumeration.
    if (FakeDI().onEnumDevices) FakeDI().onEnumDevices();
    // A copy: the callback may change the list (a test's way of "unplugging").
    const auto list = FakeDI().joysticks;
    for (const DIDEVICEINSTANCEA& j : list) {
      ++FakeDI().enumeratedCalls;
      if (cb(&j, ref) == DIENUM_STOP) break;
    }
    Recorder().Log("di.EnumDevices done");
    return hr;
  }
  HRESULT GetDeviceStatus(REFGUID) override { return Recorder().Call("di", "GetDeviceStatus"); }
  HRESULT RunControlPanel(HWND, DWORD) override { return Recorder().Call("di", "RunControlPanel"); }
  HRESULT Initialize(HINSTANCE, DWORD) override { return Recorder().Call("di", "Initialize"); }
  HRESULT FindDevice(REFGUID, LPCSTR, LPGUID) override {
    return Recorder().Call("di", "FindDevice");
  }
};

}  // namespace

FakeDInputState& FakeDI() {
  static FakeDInputState s;
  return s;
}

void ResetFakeDInput() {
  // Fakes from before the reset may still be alive and count down when they go. With one device
  // alive, a count restarted at 0 would end at -1.
  const int devices = FakeDI().liveDevices, effects = FakeDI().liveEffects;
  FakeDI() = FakeDInputState{};
  FakeDI().liveDevices = devices;
  FakeDI().liveEffects = effects;
  Recorder().Reset();
}

// Fills in setup for "joy" plus n as well as building the instance, so call it after the reset.
// The caller adds the result to joysticks, at position n counted from 1, or CreateDevice will pick
// another setup entry.
DIDEVICEINSTANCEA FakeJoystick(const std::string& name, int n, bool force) {
  DIDEVICEINSTANCEA d{};
  d.dwSize = sizeof d;
  d.guidInstance = {0xFA4E0000u + static_cast<DWORD>(n), 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  d.dwDevType = DIDEVTYPE_JOYSTICK;
  std::strncpy(d.tszProductName, name.c_str(), MAX_PATH - 1);
  FakeDeviceSetup& s = FakeDI().setup["joy" + std::to_string(n)];
  s.productName = name;
  s.capsFlags = DIDC_ATTACHED | (force ? DIDC_FORCEFEEDBACK : 0);
  return d;
}

HRESULT FakeDirectInputCreate(HINSTANCE, DWORD version, LPDIRECTINPUTA* out, LPUNKNOWN) {
  // The version is logged in decimal: 0x0500 becomes "DirectInputCreate(1280)".
  const HRESULT hr = Recorder().Call("", "DirectInputCreate(" + std::to_string(version) + ")");
  *out = SUCCEEDED(hr) ? new FakeDirectInput : nullptr;
  return hr;
}

void InstallFakeDirectInput() {
  ResetFakeDInput();
  ComPtr<IDirectInputA> di;
  FakeDirectInputCreate(nullptr, DIRECTINPUT_VERSION, &di, nullptr);
  di->QueryInterface(IID_IDirectInput2A,
                     reinterpret_cast<void**>(DIObject.ReleaseAndGetAddressOf()));
  // Drops the create and query above from the log, so that a test sees just its own calls.
  Recorder().ClearCalls();
}
