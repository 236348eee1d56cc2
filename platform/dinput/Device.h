// One DirectInput device as the runtime implements it: the objects it has (axes, buttons,
// points of view), the data format that lays them out, the cooperative level and acquisition.
// What a device reads comes from its source (X for the keyboard and the mouse, evdev for a
// joystick), in the subclasses.
#ifndef PLATFORM_DINPUT_DEVICE_H
#define PLATFORM_DINPUT_DEVICE_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/dinput/DInputApi.h"
#include "platform/win32/Locks.h"

namespace dinput {

struct DeviceObject {
  GUID guidType;
  DWORD type;   // DIDFT_ kind, instance and DIDFT_FFACTUATOR
  DWORD flags;  // DIDOI_
  std::string name;
  int code = 0;  // the source's code: evdev axis or key, DIK_ scan code, mouse axis or button
  // Axes: the logical range, dead zone and saturation set by properties; the source's range.
  LONG lMin = 0;
  LONG lMax = 0xFFFF;
  DWORD deadZone = 0;
  DWORD saturation = 10000;
  int32_t rawMin = 0;
  int32_t rawMax = 0;
};

// Registers, once, the listener through which devices acquired at the foreground level follow
// our application's focus (any thread may register it).
void EnsureFocusListener();

// An absolute reading scaled from the source's range to the axis's, with dead zone and
// saturation (both in 0..10000 of half the range around the centre).
LONG ScaleAxis(const DeviceObject& o, int64_t raw);

class Device
    : public ComObject<Device, ComAnswers<IDirectInputDevice2A, IID_IUnknown,
                                          IID_IDirectInputDeviceA, IID_IDirectInputDevice2A>> {
 public:
  virtual ~Device();

  HRESULT GetCapabilities(LPDIDEVCAPS caps) override;
  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) override;
  HRESULT GetProperty(REFDIPROP prop, LPDIPROPHEADER header) override;
  HRESULT SetProperty(REFDIPROP prop, LPCDIPROPHEADER header) override;
  HRESULT Acquire() override;
  HRESULT Unacquire() override;
  HRESULT GetDeviceState(DWORD cbData, LPVOID data) override;
  HRESULT GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, DWORD*, DWORD) override {
    return DIERR_NOTBUFFERED;
  }
  HRESULT SetDataFormat(LPCDIDATAFORMAT format) override;
  HRESULT SetEventNotification(HANDLE) override { return DIERR_UNSUPPORTED; }
  HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override;
  HRESULT GetObjectInfo(LPDIDEVICEOBJECTINSTANCEA info, DWORD obj, DWORD how) override;
  HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEA info) override;
  HRESULT RunControlPanel(HWND, DWORD) override { return DIERR_UNSUPPORTED; }
  HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return DIERR_ALREADYINITIALIZED; }

  HRESULT CreateEffect(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT* out, LPUNKNOWN) override;
  HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA, LPVOID, DWORD) override {
    return DIERR_UNSUPPORTED;
  }
  HRESULT GetEffectInfo(LPDIEFFECTINFOA, REFGUID) override { return DIERR_UNSUPPORTED; }
  HRESULT GetForceFeedbackState(DWORD*) override { return DIERR_UNSUPPORTED; }
  HRESULT SendForceFeedbackCommand(DWORD) override { return DIERR_UNSUPPORTED; }
  HRESULT EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override {
    return DIERR_UNSUPPORTED;
  }
  HRESULT Escape(LPDIEFFESCAPE) override { return DIERR_UNSUPPORTED; }
  HRESULT Poll() override;
  HRESULT SendDeviceData(DWORD, LPCDIDEVICEOBJECTDATA, DWORD*, DWORD) override {
    return DIERR_UNSUPPORTED;
  }

  // The object laid out at `offset` by the data format, or null.
  const DeviceObject* ObjectAt(DWORD offset) const;
  const DeviceObject* ObjectById(DWORD id) const;
  // Read by effects without the device's lock (they hold their own, which comes after it).
  bool AcquiredExclusive() const { return exclusive_; }
  // Our application went behind another: a foreground device is unacquired.
  void LoseFocus();

 protected:
  Device() = default;

  // What the subclasses answer.
  virtual bool SupportsExclusive(DWORD focus) const { return true; }
  virtual bool NeedsWindow() const { return false; }
  // A cooperative level was set (what the source cannot give is told here).
  virtual void OnCooperativeLevel(DWORD flags) {}
  virtual HRESULT OnAcquire(bool exclusive) { return DI_OK; }
  virtual void OnUnacquire() {}
  // The current value of every object, in DirectInput's units (axes scaled, buttons 0x80 or 0,
  // points of view in hundredths of a degree or -1). DIERR_INPUTLOST once the device is gone.
  virtual HRESULT Read(std::vector<LONG>& values) = 0;
  virtual HRESULT SetSourceProperty(REFDIPROP prop, LPCDIPROPHEADER header) {
    return DIERR_UNSUPPORTED;
  }
  virtual HRESULT GetSourceProperty(REFDIPROP prop, LPDIPROPHEADER header) {
    return DIERR_UNSUPPORTED;
  }
  virtual bool Lost() const { return false; }

  std::vector<DeviceObject> objects_;
  DIDEVCAPS caps_{};
  DIDEVICEINSTANCEA instance_{};
  DWORD maxForce_ = 0;    // the actuators' nominal force in newtons
  DWORD resolution_ = 0;  // and the steps they resolve

 private:
  struct Slot {
    size_t object;
    DWORD offset;
  };
  // The foreground is ours to read from: nothing asked, or the window given is in front.
  bool InForeground() const;
  // The objects the selector picks ("how": device, by offset, by id).
  HRESULT Select(LPCDIPROPHEADER header, std::vector<DeviceObject*>& out);

  // Guards the device's state below for callers on any thread (the focus listener unacquires on
  // the main thread); taken after the set of foreground devices' lock. The layout of the format
  // has a lock of its own, a leaf: effects look their axes up while holding theirs.
  mutable win32::RecursiveMutex lock_;
  mutable win32::Mutex formatLock_;
  bool formatSet_ ZB_GUARDED_BY(formatLock_) = false;
  DWORD dataSize_ ZB_GUARDED_BY(formatLock_) = 0;
  DWORD formatFlags_ ZB_GUARDED_BY(formatLock_) = 0;
  std::vector<Slot> slots_ ZB_GUARDED_BY(formatLock_);
  // Format offsets of points of view (unmatched ones read -1).
  std::vector<DWORD> povSlots_ ZB_GUARDED_BY(formatLock_);
  DWORD coop_ ZB_GUARDED_BY(lock_) = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
  HWND window_ ZB_GUARDED_BY(lock_) = nullptr;
  bool acquired_ ZB_GUARDED_BY(lock_) = false;
  std::atomic<bool> exclusive_{false};
  bool focusLost_ ZB_GUARDED_BY(lock_) = false;
  std::vector<LONG> values_ ZB_GUARDED_BY(lock_);
};

}  // namespace dinput

#endif
