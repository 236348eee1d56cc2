#include "input/DInputWrap.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/vcl/AppObject.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/Locks.h"

ComPtr<IDirectInput2A> DIObject;
TDIKeyboard* DIKeyboard = nullptr;
TDIMouse* DIMouse = nullptr;
TDIJoy* DIJoy1 = nullptr;
TDIJoy* DIJoy2 = nullptr;

namespace {

bool Started = false;

// The enumerators alive, and how many of them are still enumerating (and so use DIObject, the
// runtime behind it, the joystick slots and the application as the joysticks' owner). Nothing
// waits for a self-freeing thread, so the module's end and the program's exit wait here instead.
// Never destroyed: an enumerator may still pass through here while the program exits.
struct Enumerations {
  win32::Mutex lock;
  std::condition_variable ended;  // an enumeration ended
  std::vector<TDIJoyEnumerator*> alive ZB_GUARDED_BY(lock);
  int running ZB_GUARDED_BY(lock) = 0;
  bool waitAtExit ZB_GUARDED_BY(lock) = false;
};
Enumerations& Enums() {
  static auto* enumerations = new Enumerations;
  return *enumerations;
}

// Tells every enumerator that its callback must not run any more (a Synchronize it waits in
// returns at once), then waits until none is enumerating. What is left of them after that
// touches nothing of the module, so this never waits for the main thread.
void EndEnumerations() {
  Enumerations& e = Enums();
  win32::UniqueLock g(e.lock);
  // Under the lock: an enumerator leaves `alive` under it too, before it is freed.
  for (TDIJoyEnumerator* enumerator : e.alive) enumerator->Terminate();
  e.ended.wait(g.Std(), [&e]() ZB_REQUIRES(e.lock) { return e.running == 0; });
}

// The application whose end waits for the enumerations: the joysticks belong to it, and its end
// must not go through its components while an enumerator adds one. Main thread only.
TApplication* WaitingApplication = nullptr;

// Registered with the first enumerator, so that it runs before the statics made earlier
// (DIObject among them) are destroyed.
void EndEnumerationsAtExit() {
  EndEnumerations();
}

// Counts one enumeration as ended however CreateJoysticks leaves.
struct EnumerationEnd {
  EnumerationEnd() = default;
  EnumerationEnd(const EnumerationEnd&) = delete;
  EnumerationEnd& operator=(const EnumerationEnd&) = delete;
  ~EnumerationEnd() {
    Enumerations& e = Enums();
    win32::LockGuard g(e.lock);
    --e.running;
    e.ended.notify_all();
  }
};

BOOL EnumObjectsCallback(LPCDIDEVICEOBJECTINSTANCEA lpddoi, LPVOID pvRef) {
  auto* objects = static_cast<std::vector<std::unique_ptr<DIDEVICEOBJECTINSTANCEA>>*>(pvRef);
  objects->push_back(std::make_unique<DIDEVICEOBJECTINSTANCEA>(*lpddoi));
  return DIENUM_CONTINUE;
}

// What the enumeration callback hands back through DirectInput: the count, and a failure that
// must not cross DirectInput's own code as an exception.
struct EnumContext {
  int32_t count = 0;
  std::exception_ptr failure;
};

BOOL EnumJoysticksCallback(LPCDIDEVICEINSTANCEA lpddi, LPVOID pvRef) {
  auto* context = static_cast<EnumContext*>(pvRef);
  try {
    if (!DIJoy1) {
      DIJoy1 = New<TDIJoy>(Application);
      DIJoy1->InitJoy(lpddi->guidInstance);
    } else if (!DIJoy2) {
      DIJoy2 = New<TDIJoy>(Application);
      DIJoy2->InitJoy(lpddi->guidInstance);
    }
  } catch (...) {
    context->failure = std::current_exception();
    return DIENUM_STOP;
  }
  ++context->count;
  return DIJoy2 ? DIENUM_STOP : DIENUM_CONTINUE;
}

HWND MainWindow() {
  return Application && Application->MainForm() ? Application->MainForm()->Handle() : nullptr;
}

}  // namespace

void CheckDirectInput() {
  if (!DIObject) throw Exception("DirectInput not initialized");
}

bool DICheck(HRESULT hr, const std::string& step) {
  if (SUCCEEDED(hr)) return true;
  throw Exception(step + ": " + DIResultText(hr));
}

TDIDevice::TDIDevice(TComponent* AOwner) : TComponent(AOwner) {
  SetCoopLevel(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
}

TDIDevice::~TDIDevice() {
  if (FDevice) FDevice->Unacquire();
  FDevice = nullptr;
  FObjects.clear();
}

void TDIDevice::CreateDIDevice(const GUID& guid, const DIDATAFORMAT& format) {
  CheckDirectInput();
  ComPtr<IDirectInputDeviceA> device;  // released on every way out
  DICheck(DIObject->CreateDevice(guid, &device, nullptr), "CreateDevice");
  FDevice = nullptr;
  DICheck(device->QueryInterface(IID_IDirectInputDevice2A,
                                 reinterpret_cast<void**>(FDevice.ReleaseAndGetAddressOf())),
          "QueryInterface for DirectInputDevice2");
  FCaps.dwSize = sizeof(DIDEVCAPS);
  DICheck(FDevice->GetCapabilities(&FCaps), "DIDevice.GetCapabilities");
  DICheck(FDevice->SetDataFormat(&format), "SetDataFormat");
  DICheck(FDevice->EnumObjects(EnumObjectsCallback, &FObjects, DIDFT_ALL), "EnumObjects");
  DIDEVICEINSTANCEA info{};
  info.dwSize = sizeof info;
  DICheck(FDevice->GetDeviceInfo(&info), "GetDeviceInfo");
  FProductName = std::string(info.tszProductName, strnlen(info.tszProductName, MAX_PATH));
}

void TDIDevice::SetCoopLevel(DWORD flags) {
  if (flags != FCoopLevel) FCoopLevelChanged = true;
  FCoopLevel = flags;
}

HRESULT TDIDevice::Acquire() {
  // A joystick whose set-up failed has no device: it reads nothing rather than crash.
  if (!FDevice) return DIERR_NOTINITIALIZED;
  if (FCoopLevelChanged) {
    FDevice->Unacquire();
    DICheck(FDevice->SetCooperativeLevel(MainWindow(), FCoopLevel), "SetCooperativeLevel");
    FCoopLevelChanged = false;
  }
  return FDevice->Acquire();
}

HRESULT TDIDevice::Unacquire() {
  return FDevice ? FDevice->Unacquire() : DIERR_NOTINITIALIZED;
}

HRESULT TDIDevice::Poll() {
  const HRESULT hr = Acquire();
  if (SUCCEEDED(hr) && (FCaps.dwFlags & DIDC_POLLEDDEVICE)) return FDevice->Poll();
  return hr;
}

HRESULT TDIDevice::SetPropDWord(REFDIPROP prop, DWORD value, int32_t obj) {
  DIPROPDWORD p{};
  p.diph.dwSize = sizeof(DIPROPDWORD);
  p.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  p.diph.dwHow = obj == -1 ? DIPH_DEVICE : DIPH_BYID;
  p.diph.dwObj = obj == -1 ? 0 : static_cast<DWORD>(obj);
  p.dwData = value;
  return FDevice ? FDevice->SetProperty(prop, &p.diph) : DIERR_NOTINITIALIZED;
}

HRESULT TDIDevice::SetPropRange(REFDIPROP prop, LONG min, LONG max, int32_t obj) {
  DIPROPRANGE p{};
  p.diph.dwSize = sizeof(DIPROPRANGE);
  p.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  p.diph.dwHow = obj == -1 ? DIPH_DEVICE : DIPH_BYID;
  p.diph.dwObj = obj == -1 ? 0 : static_cast<DWORD>(obj);
  p.lMin = min;
  p.lMax = max;
  return FDevice ? FDevice->SetProperty(prop, &p.diph) : DIERR_NOTINITIALIZED;
}

TDIKeyboard::TDIKeyboard(TComponent* AOwner) : TDIDevice(AOwner) {
  CreateDIDevice(GUID_SysKeyboard, c_dfDIKeyboard);
}

HRESULT TDIKeyboard::GetState() {
  const HRESULT hr = Poll();
  if (FAILED(hr)) return hr;
  return FDevice->GetDeviceState(sizeof Keys, Keys);
}

TDIMouse::TDIMouse(TComponent* AOwner) : TDIDevice(AOwner) {
  CreateDIDevice(GUID_SysMouse, c_dfDIMouse);
}

HRESULT TDIMouse::GetState() {
  const HRESULT hr = Poll();
  if (FAILED(hr)) return hr;
  return FDevice->GetDeviceState(sizeof State, &State);
}

TDIJoy::TDIJoy(TComponent* AOwner) : TDIDevice(AOwner) {
  SetCoopLevel(DISCL_EXCLUSIVE | DISCL_FOREGROUND);
}

bool TDIJoy::InitJoy(const GUID& guid) {
  InstanceGuid = guid;
  CreateDIDevice(InstanceGuid, c_dfDIJoystick);
  ForceFeedback = (FCaps.dwFlags & DIDC_FORCEFEEDBACK) != 0;
  return ForceFeedback;
}

HRESULT TDIJoy::GetState() {
  const HRESULT hr = Poll();
  if (FAILED(hr)) return hr;
  return FDevice->GetDeviceState(sizeof State, &State);
}

int32_t CreateJoysticks() {
  if (!DIObject) return 0;
  if (DIJoy1) throw Exception("CreateJoysticks called twice");
  EnumContext context;
  DIObject->EnumDevices(DIDEVTYPE_JOYSTICK, EnumJoysticksCallback, &context, DIEDFL_ATTACHEDONLY);
  if (context.failure) std::rethrow_exception(context.failure);
  return context.count;
}

TDIJoyEnumerator::TDIJoyEnumerator(TNotifyEvent OnDone) {
  SetFreeOnTerminate(true);
  FOnDone = std::move(OnDone);
  {
    Enumerations& e = Enums();
    win32::LockGuard g(e.lock);
    e.alive.push_back(this);
    ++e.running;  // from now: a wait must not miss a thread that has not begun yet
    if (!e.waitAtExit) {
      e.waitAtExit = true;
      std::atexit(EndEnumerationsAtExit);
    }
  }
  if (Application && WaitingApplication != Application) {
    WaitingApplication = Application;
    Application->AddTeardownProc([] {
      WaitingApplication = nullptr;
      EndEnumerations();
    });
  }
  try {
    Start();
  } catch (...) {
    // No thread: nothing else ends this enumeration.
    Enumerations& e = Enums();
    win32::LockGuard g(e.lock);
    e.alive.erase(std::find(e.alive.begin(), e.alive.end(), this));
    --e.running;
    e.ended.notify_all();
    throw;
  }
}

TDIJoyEnumerator::~TDIJoyEnumerator() {
  Enumerations& e = Enums();
  win32::LockGuard g(e.lock);
  const auto it = std::find(e.alive.begin(), e.alive.end(), this);
  if (it != e.alive.end()) e.alive.erase(it);
}

void TDIJoyEnumerator::Execute() {
  try {
    EnumerationEnd ended;
    FCount = CreateJoysticks();
  } catch (const std::exception& e) {
    // The enumeration ends here, without the callback; the message is shown as any event
    // handler's would be, and the program goes on with the devices it has.
    const std::string message = e.what();
    Synchronize([message] {
      try {
        throw Exception(message);
      } catch (...) {
        if (Application) Application->HandleException(nullptr);
      }
    });
    return;
  }
  Synchronize([this] { DoDone(); });
}

void TDIJoyEnumerator::DoDone() {
  if (FOnDone) FOnDone(this);
}

void InitDInputWrapModule() {
  if (Started) return;
  Started = true;
  if (DirectInputCreate) {
    ComPtr<IDirectInputA> temporary;
    if (SUCCEEDED(DirectInputCreate(nullptr, DIRECTINPUT_VERSION, &temporary, nullptr)))
      temporary->QueryInterface(IID_IDirectInput2A,
                                reinterpret_cast<void**>(DIObject.ReleaseAndGetAddressOf()));
  }
  if (DIObject) {
    DIKeyboard = New<TDIKeyboard>(Application);
    DIMouse = New<TDIMouse>(Application);
  }
}

void FinalizeDInputWrapModule() {
  EndEnumerations();
  DIObject = nullptr;
  // A later start begins afresh (tests start and end the module more than once).
  Started = false;
}
