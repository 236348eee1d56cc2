// The DirectInput object and the runtime's entry points.
#include <cstring>

#include "platform/dinput/DInputTest.h"
#include "platform/dinput/ForceRenderer.h"
#include "platform/dinput/Joystick.h"
#include "platform/dinput/WaylandInput.h"
#include "platform/dinput/XInput.h"

namespace dinput {

namespace {

// Keeps no fields of its own: the keyboard and the mouse are known by their fixed GUIDs, and
// joysticks are looked up anew by each call that needs them, so a list from an earlier call is not
// reused.
class DirectInput final
    : public ComObject<DirectInput, ComAnswers<IDirectInput2A, IID_IUnknown, IID_IDirectInputA,
                                               IID_IDirectInput2A>> {
 public:
  // Clears the output before the later checks, so a refused aggregation or an unknown GUID leaves
  // the caller with null.
  HRESULT CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICEA* out, LPUNKNOWN outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_NOAGGREGATION;
    if (guid == GUID_SysKeyboard) {
      *out = CreateKeyboard();
      return DI_OK;
    }
    if (guid == GUID_SysMouse) {
      *out = CreateMouse();
      return DI_OK;
    }
    for (const JoystickInfo& j : FindJoysticks()) {
      // Matches the instance GUID, not the product's, since two sticks of one model may share the
      // latter.
      if (!(j.instance.guidInstance == guid)) continue;
      HRESULT hr = DI_OK;
      *out = CreateJoystick(j, &hr);
      return hr;
    }
    return DIERR_DEVICENOTREG;
  }

  HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref,
                      DWORD flags) override {
    if (!callback) return DIERR_INVALIDPARAM;
    if (flags & ~(DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK)) return DIERR_INVALIDPARAM;
    // The low byte holds the device type and the subtype above it is ignored: 0x0204 selects type
    // 4, joysticks. Zero selects every type, while type 1 passes the check but matches none of the
    // groups below, so the call succeeds without a callback.
    const DWORD type = devType & 0xFF;
    if (type > DIDEVTYPE_JOYSTICK) return DIERR_INVALIDPARAM;
    const bool forceOnly = flags & DIEDFL_FORCEFEEDBACK;
    // The instance lives on this stack frame, so the callback must copy what it wants to keep.
    // Copying at most MAX_PATH - 1 characters into a zeroed structure leaves the names terminated.
    auto system = [&](const GUID& guid, DWORD kind, const char* name) {
      DIDEVICEINSTANCEA i{};
      i.dwSize = sizeof i;
      i.guidInstance = i.guidProduct = guid;
      i.dwDevType = kind;
      std::strncpy(i.tszInstanceName, name, MAX_PATH - 1);
      std::strncpy(i.tszProductName, name, MAX_PATH - 1);
      return callback(&i, ref);
    };
    // A request for force feedback skips the keyboard and the mouse. A callback that answers
    // DIENUM_STOP ends the whole enumeration, not just its group, and that still counts as
    // success.
    if (!forceOnly && (type == 0 || type == DIDEVTYPE_KEYBOARD)) {
      if (system(GUID_SysKeyboard, DIDEVTYPE_KEYBOARD | (DIDEVTYPEKEYBOARD_PCENH << 8),
                 "Keyboard") == DIENUM_STOP)
        return DI_OK;
    }
    if (!forceOnly && (type == 0 || type == DIDEVTYPE_MOUSE)) {
      if (system(GUID_SysMouse, DIDEVTYPE_MOUSE | (DIDEVTYPEMOUSE_TRADITIONAL << 8), "Mouse") ==
          DIENUM_STOP)
        return DI_OK;
    }
    if (type == 0 || type == DIDEVTYPE_JOYSTICK) {
      // Every joystick found is attached: udev knows only what is plugged in.
      for (const JoystickInfo& j : FindJoysticks()) {
        if (forceOnly && !j.forceFeedback) continue;
        if (callback(&j.instance, ref) == DIENUM_STOP) break;
      }
    }
    return DI_OK;
  }

  // The keyboard and the mouse count as attached without a look at the system; a joystick that is
  // no longer found gets DIERR_DEVICENOTREG.
  HRESULT GetDeviceStatus(REFGUID guid) override {
    if (guid == GUID_SysKeyboard || guid == GUID_SysMouse) return DI_OK;
    for (const JoystickInfo& j : FindJoysticks())
      if (j.instance.guidInstance == guid) return DI_OK;
    return DIERR_DEVICENOTREG;
  }
  HRESULT RunControlPanel(HWND, DWORD) override { return DIERR_UNSUPPORTED; }
  HRESULT Initialize(HINSTANCE, DWORD) override { return DIERR_ALREADYINITIALIZED; }
  HRESULT FindDevice(REFGUID, LPCSTR, LPGUID) override { return DIERR_UNSUPPORTED; }
};

// The reader that the keyboard and mouse hold: the Wayland seat's where there is one.
int HeldInputState() {
  const int wayland = WaylandInputState();
  return wayland ? wayland : RawInputState();
}
uint64_t HeldInputEvents() {
  // Chosen by the Wayland reader's state, not by its count, so an active seat that has counted
  // zero events is not replaced by the raw reader's count.
  return WaylandInputState() ? WaylandInputEvents() : RawInputEvents();
}

const DInputTestControl kTestControl = {HeldInputState, HeldInputEvents, FailWriteOpens,
                                        FailRendererWakeups};

}  // namespace

}  // namespace dinput

extern "C" {

[[gnu::visibility("default")]] HRESULT DirectInputCreateA(HINSTANCE, DWORD version,
                                                          LPDIRECTINPUTA* out, LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DIERR_NOAGGREGATION;
  // Versions before 3 were never released; later ones ask for interfaces we do not have.
  if (version < 0x0300) return DIERR_BETADIRECTINPUTVERSION;
  if (version > DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
  // Foreground devices follow the focus whichever thread acquires them.
  dinput::EnsureFocusListener();
  *out = new dinput::DirectInput;
  return DI_OK;
}

// The wide interfaces are not implemented; the entry exists because the binding looks it up.
[[gnu::visibility("default")]] HRESULT DirectInputCreateW(HINSTANCE, DWORD, LPVOID* out,
                                                          LPUNKNOWN) {
  if (out) *out = nullptr;
  return DIERR_UNSUPPORTED;
}

// The table is static: the pointer stays valid while the library is loaded, and the caller must
// not free it.
[[gnu::visibility("default")]] const DInputTestControl* DInputTestControl() {
  return &dinput::kTestControl;
}
}
