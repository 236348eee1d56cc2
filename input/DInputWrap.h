// Module DInputWrap: DirectInput devices as components (keyboard, mouse, joysticks), the one
// DirectInput object of the process, and the joystick enumeration on a worker thread.
//
// Start and end: InitDInputWrapModule once the application object exists (the keyboard and the
// mouse belong to it), after InitDInputModule; FinalizeDInputWrapModule at the end, after the
// application object is gone and before FinalizeDInputModule; a start after the end begins
// afresh. The end, and the program's exit where no end was called, first wait for an enumeration
// still running: it uses DIObject and the runtime behind it.
#ifndef INPUT_DINPUTWRAP_H
#define INPUT_DINPUTWRAP_H

#include <memory>
#include <string>
#include <vector>

#include "input/DInput.h"
#include "platform/vcl/Classes.h"

class TDIDevice : public TComponent {
 public:
  explicit TDIDevice(TComponent* AOwner);
  ~TDIDevice() override;

  void CreateDIDevice(const GUID& guid, const DIDATAFORMAT& format);
  void SetCoopLevel(DWORD flags);
  HRESULT Acquire();
  HRESULT Unacquire();
  HRESULT Poll();
  // obj -1 addresses the whole device; any other value is an object identifier.
  HRESULT SetPropDWord(REFDIPROP prop, DWORD value, int32_t obj);
  HRESULT SetPropRange(REFDIPROP prop, LONG min, LONG max, int32_t obj);

  DWORD FCoopLevel = 0;
  bool FCoopLevelChanged = false;
  std::vector<std::unique_ptr<DIDEVICEOBJECTINSTANCEA>> FObjects;
  std::string FProductName;
  ComPtr<IDirectInputDevice2A> FDevice;
  DIDEVCAPS FCaps{};
};

class TDIKeyboard : public TDIDevice {
 public:
  explicit TDIKeyboard(TComponent* AOwner);
  HRESULT GetState();
  BYTE Keys[256] = {};
};

class TDIMouse : public TDIDevice {
 public:
  explicit TDIMouse(TComponent* AOwner);
  HRESULT GetState();
  DIMOUSESTATE State{};
};

class TDIJoy : public TDIDevice {
 public:
  explicit TDIJoy(TComponent* AOwner);
  bool InitJoy(const GUID& guid);
  HRESULT GetState();
  GUID InstanceGuid{};
  bool ForceFeedback = false;
  DIJOYSTATE State{};
};

// The joystick enumeration: CreateJoysticks on a thread of its own, then the callback on the main
// thread, then the thread frees itself. A failure of the enumeration (CreateJoysticks called
// twice, a joystick whose set-up fails) ends it: the callback does not run and the failure's
// message goes to the application's default exception handler on the main thread.
//
// Threads: constructed on the main thread. Once the module's end (or the program's exit) has
// begun, the callback no longer runs: what it would reach is going.
class TDIJoyEnumerator : public TThread {
 public:
  explicit TDIJoyEnumerator(TNotifyEvent OnDone);
  ~TDIJoyEnumerator() override;
  TNotifyEvent FOnDone;
  int32_t FCount = 0;

 protected:
  void Execute() override;

 private:
  void DoDone();
};

extern ComPtr<IDirectInput2A> DIObject;
extern TDIKeyboard* DIKeyboard;
extern TDIMouse* DIMouse;
extern TDIJoy* DIJoy1;
extern TDIJoy* DIJoy2;

void CheckDirectInput();
bool DICheck(HRESULT hr, const std::string& step);
int32_t CreateJoysticks();

void InitDInputWrapModule();
void FinalizeDInputWrapModule();

#endif
