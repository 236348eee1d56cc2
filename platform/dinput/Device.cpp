/*
 * Carries out the part of an input device that does not depend on where the input comes from:
 * properties, data format, cooperative level, acquisition and reading. SetDataFormat matches the
 * caller's offsets with the device's objects and keeps the pairs; Acquire requires such a format;
 * GetDeviceState has Read fetch the values and spreads them over the caller's record by those
 * pairs. Devices acquired at the foreground level are also in a set shared by the process, through
 * which a focus listener unacquires them. Locks are taken in the order gForegroundLock, lock_,
 * formatLock_.
 */
#include "platform/dinput/Device.h"

#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/win32/Locks.h"
#include "platform/win32/WindowServices.h"

namespace dinput {

namespace {

// The devices acquired at the foreground level: our application losing the focus unacquires them
// at once, as it does with DirectInput, so that an exclusive device is free for the program in
// front. This set's lock comes before any device's own (acquiring changes the set); recursive:
// unacquiring takes a device out of the set.
win32::RecursiveMutex gForegroundLock;
// Plain pointers that own nothing: a device has to leave the set before it is gone, which its
// destructor sees to.
std::set<Device*> gForegroundDevices ZB_GUARDED_BY(gForegroundLock);
// The listener's id, or 0 while none is registered.
int gListener = 0;

// The one object of this type is declared after the lock and the set, so at exit it is destroyed
// before them, and the listener is gone before what it uses.
struct ListenerRemoval {
  ~ListenerRemoval() {
    if (gListener) RemoveActivationListener(gListener);
  }
} gListenerRemoval;

// Adding twice or removing a device that is not there changes nothing, so Unacquire and the
// destructor call it without asking which level the device had.
void FollowFocus(Device* device, bool acquired) {
  win32::RecursiveLockGuard l(gForegroundLock);
  if (!acquired) {
    gForegroundDevices.erase(device);
    return;
  }
  gForegroundDevices.insert(device);
  EnsureFocusListener();
}

}  // namespace

// Added once, from whichever thread comes first (the window services take listeners from any
// thread); it is called on the main thread.
void EnsureFocusListener() {
  win32::RecursiveLockGuard l(gForegroundLock);
  if (gListener) return;
  // Gaining the focus does nothing here: a device that was taken away stays so until the program
  // calls Acquire.
  gListener = AddActivationListener([](bool active) {
    if (active) return;
    win32::RecursiveLockGuard l(gForegroundLock);
    // A copy, because LoseFocus leads through Unacquire to an erase from the set, which would
    // break a loop over the set itself.
    const std::set<Device*> devices = gForegroundDevices;
    for (Device* d : devices) d->LoseFocus();
  });
}

void Device::LoseFocus() {
  win32::RecursiveLockGuard reg(gForegroundLock);
  win32::RecursiveLockGuard l(lock_);
  if (!acquired_) return;
  Unacquire();
  // Set after Unacquire and only if the device was acquired, so a device that the program had
  // given up itself does not report lost input.
  focusLost_ = true;
}

// Maps a raw reading to the range set for the axis, with dead zone and saturation counted from the
// centre. With raw 0 to 255, range -1000 to 1000, dead zone 1000 and saturation 9000, a raw 192
// gives c = 129, num = 1035000 and den = 2040000, about 0.507 of the way from centre to end, so
// 507.
LONG ScaleAxis(const DeviceObject& o, int64_t raw) {
  const int64_t range = int64_t{o.rawMax} - o.rawMin;
  const int64_t span = int64_t{o.lMax} - o.lMin;
  // An axis without a raw range rests at the centre; going on would divide by zero.
  if (range <= 0) return static_cast<LONG>(o.lMin + span / 2);
  if (raw < o.rawMin) raw = o.rawMin;
  if (raw > o.rawMax) raw = o.rawMax;
  // Distance from the centre in units of half the range: c in [-range, range].
  const int64_t c = 2 * (raw - o.rawMin) - range;
  const int64_t a = c < 0 ? -c : c;
  const int64_t dz = o.deadZone;
  // A saturation below the dead zone is raised to it, which keeps den from going negative.
  const int64_t sat = o.saturation < o.deadZone ? o.deadZone : o.saturation;
  // The position is kept as an exact fraction until the last division. Its products with span can
  // pass 64 bits for wide ranges, hence the 128-bit type.
  __int128 num;  // of the distance beyond the dead zone, over den
  __int128 den = 1;
  if (a * 10000 <= dz * range) {
    num = 0;
  } else if (a * 10000 >= sat * range || sat == dz) {
    // Also taken when saturation and dead zone are equal, where den would be 0: the axis then
    // jumps from the centre straight to its end.
    num = 1;
  } else {
    num = static_cast<__int128>(a) * 10000 - static_cast<__int128>(dz) * range;
    den = static_cast<__int128>(sat - dz) * range;
  }
  const __int128 s = c < 0 ? -num : num;
  // lMin + span * (1 + s/den) / 2, rounded to the nearest.
  const __int128 top = static_cast<__int128>(span) * (den + s);
  // Adding den, half of the divisor, rounds to the nearest. Since s is never below -den, top is
  // not negative and the division rounds down.
  const __int128 v = (top + den) / (2 * den);
  return static_cast<LONG>(o.lMin + static_cast<int64_t>(v));
}

Device::~Device() {
  FollowFocus(this, false);
}

// At the background level the answer is always yes. Otherwise the window given to
// SetCooperativeLevel must itself be the foreground window; another window of the same program
// does not count.
bool Device::InForeground() const {
  win32::RecursiveLockGuard l(lock_);
  if (!(coop_ & DISCL_FOREGROUND)) return true;
  return window_ && GetForegroundWindow() == window_;
}

HRESULT Device::GetCapabilities(LPDIDEVCAPS caps) {
  if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
  *caps = caps_;
  caps->dwFlags |= Lost() ? 0 : DIDC_ATTACHED;
  return DI_OK;
}

HRESULT Device::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) {
  if (!callback) return DIERR_INVALIDPARAM;
  // With no kind bits in the flags objects of every kind are listed; an actuator flag still
  // narrows the list.
  const DWORD kinds = DIDFT_GETTYPE(flags);
  for (const DeviceObject& o : objects_) {
    if (kinds && !(DIDFT_GETTYPE(o.type) & kinds)) continue;
    if ((flags & DIDFT_FFACTUATOR) && !(o.type & DIDFT_FFACTUATOR)) continue;
    DIDEVICEOBJECTINSTANCEA info{};
    info.dwSize = sizeof info;
    if (FAILED(GetObjectInfo(&info, o.type, DIPH_BYID))) continue;
    if (callback(&info, ref) == DIENUM_STOP) break;
  }
  return DI_OK;
}

// Finds the objects that a property header names: all axes for the whole device, or exactly one by
// offset or id. The pointers lead into objects_, so writing through them changes the device.
HRESULT Device::Select(LPCDIPROPHEADER header, std::vector<DeviceObject*>& out) {
  out.clear();
  if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
  switch (header->dwHow) {
    case DIPH_DEVICE:
      if (header->dwObj != 0) return DIERR_INVALIDPARAM;
      for (DeviceObject& o : objects_)
        if (DIDFT_GETTYPE(o.type) & DIDFT_AXIS) out.push_back(&o);
      return DI_OK;
    case DIPH_BYOFFSET:
    case DIPH_BYID: {
      const DeviceObject* o =
          header->dwHow == DIPH_BYID ? ObjectById(header->dwObj) : ObjectAt(header->dwObj);
      if (!o) return DIERR_OBJECTNOTFOUND;
      out.push_back(const_cast<DeviceObject*>(o));
      return DI_OK;
    }
  }
  return DIERR_INVALIDPARAM;
}

HRESULT Device::SetProperty(REFDIPROP prop, LPCDIPROPHEADER header) {
  if (!header) return DIERR_INVALIDPARAM;
  win32::RecursiveLockGuard l(lock_);
  if (prop == DIPROP_RANGE || prop == DIPROP_DEADZONE || prop == DIPROP_SATURATION) {
    std::vector<DeviceObject*> chosen;
    if (HRESULT hr = Select(header, chosen); FAILED(hr)) return hr;
    // One relative axis among those chosen refuses the whole call. The values are checked before
    // the loops that write, so a refused call leaves every axis as it was.
    for (DeviceObject* o : chosen)
      if (!(DIDFT_GETTYPE(o->type) & DIDFT_ABSAXIS)) return DIERR_UNSUPPORTED;
    if (chosen.empty()) return DIERR_UNSUPPORTED;
    if (prop == DIPROP_RANGE) {
      if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
      const auto* r = reinterpret_cast<const DIPROPRANGE*>(header);
      if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
      for (DeviceObject* o : chosen) {
        o->lMin = r->lMin;
        o->lMax = r->lMax;
      }
      return DI_OK;
    }
    if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
    const DWORD v = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    if (v > 10000) return DIERR_INVALIDPARAM;
    // The condition picks the field to assign, not a value.
    for (DeviceObject* o : chosen) (prop == DIPROP_DEADZONE ? o->deadZone : o->saturation) = v;
    return DI_OK;
  }
  if (prop == DIPROP_AUTOCENTER || prop == DIPROP_FFGAIN) {
    if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHeaderSize != sizeof(DIPROPHEADER) ||
        header->dwHow != DIPH_DEVICE || header->dwObj != 0)
      return DIERR_INVALIDPARAM;
    if (Lost()) return DIERR_INPUTLOST;
    return SetSourceProperty(prop, header);
  }
  return DIERR_UNSUPPORTED;
}

HRESULT Device::GetProperty(REFDIPROP prop, LPDIPROPHEADER header) {
  if (!header) return DIERR_INVALIDPARAM;
  win32::RecursiveLockGuard l(lock_);
  if (prop == DIPROP_RANGE || prop == DIPROP_DEADZONE || prop == DIPROP_SATURATION) {
    std::vector<DeviceObject*> chosen;
    if (HRESULT hr = Select(header, chosen); FAILED(hr)) return hr;
    // Axes may hold different values, so a read must name a single object, though a write may name
    // the whole device.
    if (header->dwHow == DIPH_DEVICE || chosen.empty() ||
        !(DIDFT_GETTYPE(chosen[0]->type) & DIDFT_ABSAXIS))
      return DIERR_UNSUPPORTED;
    const DeviceObject& o = *chosen[0];
    if (prop == DIPROP_RANGE) {
      if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
      auto* r = reinterpret_cast<DIPROPRANGE*>(header);
      r->lMin = o.lMin;
      r->lMax = o.lMax;
      return DI_OK;
    }
    if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
    reinterpret_cast<DIPROPDWORD*>(header)->dwData =
        prop == DIPROP_DEADZONE ? o.deadZone : o.saturation;
    return DI_OK;
  }
  return GetSourceProperty(prop, header);
}

// Builds the new table in local variables and stores it only at the end, so a refused format
// leaves the earlier one in force.
HRESULT Device::SetDataFormat(LPCDIDATAFORMAT format) {
  if (!format || format->dwSize != sizeof(DIDATAFORMAT) ||
      format->dwObjSize != sizeof(DIOBJECTDATAFORMAT) || (format->dwNumObjs && !format->rgodf) ||
      format->dwDataSize % 4 != 0)
    return DIERR_INVALIDPARAM;
  win32::RecursiveLockGuard l(lock_);
  if (acquired_) return DIERR_ACQUIRED;
  std::vector<Slot> slots;
  std::vector<DWORD> povs;
  std::vector<bool> used(objects_.size(), false);
  // Each entry takes the first free object that fits, so the order counts. Two entries for any
  // button get the first and second button; but if an entry for any button takes instance 0, a
  // later one asking for instance 0 finds nothing.
  for (DWORD i = 0; i < format->dwNumObjs; ++i) {
    const DIOBJECTDATAFORMAT& f = format->rgodf[i];
    const DWORD kind = DIDFT_GETTYPE(f.dwType) & (DIDFT_AXIS | DIDFT_BUTTON | DIDFT_POV);
    const DWORD width = (kind & DIDFT_BUTTON) ? 1 : 4;
    if (f.dwOfs + width > format->dwDataSize || (width == 4 && f.dwOfs % 4 != 0))
      return DIERR_INVALIDPARAM;
    // Noted before the search, so that a POV the device lacks also reads as centred.
    if (kind & DIDFT_POV) povs.push_back(f.dwOfs);
    const DWORD instance = DIDFT_GETINSTANCE(f.dwType);
    bool found = false;
    for (size_t k = 0; k < objects_.size() && !found; ++k) {
      const DeviceObject& o = objects_[k];
      if (used[k] || !(DIDFT_GETTYPE(o.type) & kind)) continue;
      if (f.pguid && !(*f.pguid == o.guidType)) continue;
      if (instance != 0xFFFF && instance != DIDFT_GETINSTANCE(o.type)) continue;
      if ((f.dwType & DIDFT_FFACTUATOR) && !(o.type & DIDFT_FFACTUATOR)) continue;
      used[k] = true;
      slots.push_back({k, f.dwOfs});
      found = true;
    }
    if (!found && !(f.dwType & DIDFT_OPTIONAL)) return DIERR_INVALIDPARAM;
  }
  win32::LockGuard f(formatLock_);
  slots_ = std::move(slots);
  povSlots_ = std::move(povs);
  dataSize_ = format->dwDataSize;
  formatFlags_ = format->dwFlags;
  formatSet_ = true;
  return DI_OK;
}

HRESULT Device::SetCooperativeLevel(HWND hwnd, DWORD flags) {
  const DWORD share = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
  const DWORD focus = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
  if (flags & ~DWORD{0xF}) return DIERR_INVALIDPARAM;
  // Comparing with the single flags refuses both neither and both of the pair.
  if (share != DISCL_EXCLUSIVE && share != DISCL_NONEXCLUSIVE) return DIERR_INVALIDPARAM;
  if (focus != DISCL_FOREGROUND && focus != DISCL_BACKGROUND) return DIERR_INVALIDPARAM;
  if ((focus == DISCL_FOREGROUND || NeedsWindow()) && !hwnd) return DIERR_INVALIDPARAM;
  if (share == DISCL_EXCLUSIVE && !SupportsExclusive(focus)) return DIERR_UNSUPPORTED;
  win32::RecursiveLockGuard l(lock_);
  if (acquired_) return DIERR_ACQUIRED;
  coop_ = flags;
  window_ = hwnd;
  OnCooperativeLevel(flags);
  return DI_OK;
}

HRESULT Device::Acquire() {
  // Taken first although only FollowFocus needs it: taking it there, with lock_ already held,
  // would reverse the order the focus listener uses and could deadlock.
  win32::RecursiveLockGuard reg(gForegroundLock);
  win32::RecursiveLockGuard l(lock_);
  if (Lost()) return DIERR_INPUTLOST;
  {
    // Written under both locks, so ours would do; the analysis knows only one per field.
    win32::LockGuard f(formatLock_);
    if (!formatSet_) return DIERR_INVALIDPARAM;
  }
  // Checked before acquired_, so calling Acquire again from behind another window gives the device
  // up instead of returning S_FALSE.
  if (!InForeground()) {
    if (acquired_) Unacquire();
    return DIERR_OTHERAPPHASPRIO;
  }
  if (acquired_) return S_FALSE;
  // The state changes only after the source agreed, so a failure leaves the device unacquired.
  if (HRESULT hr = OnAcquire((coop_ & DISCL_EXCLUSIVE) != 0); FAILED(hr)) return hr;
  acquired_ = true;
  exclusive_ = (coop_ & DISCL_EXCLUSIVE) != 0;
  focusLost_ = false;
  if (coop_ & DISCL_FOREGROUND) FollowFocus(this, true);
  return DI_OK;
}

HRESULT Device::Unacquire() {
  win32::RecursiveLockGuard reg(gForegroundLock);
  win32::RecursiveLockGuard l(lock_);
  if (!acquired_) return DI_NOEFFECT;
  // The flags are cleared before OnUnacquire runs, so code called from there already finds the
  // device unacquired.
  acquired_ = false;
  exclusive_ = false;
  FollowFocus(this, false);
  OnUnacquire();
  return DI_OK;
}

HRESULT Device::Poll() {
  win32::RecursiveLockGuard l(lock_);
  if (Lost()) return DIERR_INPUTLOST;
  if (!acquired_) return DIERR_NOTACQUIRED;
  // Every read fetches what the source has: there is nothing to poll.
  return DI_NOEFFECT;
}

HRESULT Device::GetDeviceState(DWORD cbData, LPVOID data) {
  // Needed because the paths below may call Unacquire, which takes this lock before lock_.
  win32::RecursiveLockGuard reg(gForegroundLock);
  win32::RecursiveLockGuard l(lock_);
  if (Lost()) {
    if (acquired_) Unacquire();
    return DIERR_INPUTLOST;
  }
  if (!acquired_) {
    // The first read after the focus went tells that the input was lost.
    if (std::exchange(focusLost_, false)) return DIERR_INPUTLOST;
    return DIERR_NOTACQUIRED;
  }
  if (!InForeground()) {
    // Our window went behind another: the device is given up, as on losing the focus.
    Unacquire();
    return DIERR_INPUTLOST;
  }
  {
    win32::LockGuard f(formatLock_);  // as in Acquire
    if (!data || cbData != dataSize_) return DIERR_INVALIDPARAM;
  }
  // One value for each object, in the order of objects_, which is how the slots index them.
  values_.assign(objects_.size(), 0);
  if (HRESULT hr = Read(values_); FAILED(hr)) {
    // Only lost input ends the acquisition; after another error the caller can simply read again.
    if (hr == DIERR_INPUTLOST) Unacquire();
    return hr;
  }
  auto* bytes = static_cast<BYTE*>(data);
  // Bytes that no slot covers, such as those of optional objects the device lacks, read as 0.
  std::memset(bytes, 0, cbData);
  win32::LockGuard f(formatLock_);  // a leaf: nothing below takes a lock
  for (DWORD ofs : povSlots_) std::memset(bytes + ofs, 0xFF, 4);  // centred, or not there
  for (const Slot& s : slots_) {
    const DeviceObject& o = objects_[s.object];
    if (DIDFT_GETTYPE(o.type) & DIDFT_BUTTON) {
      bytes[s.offset] = static_cast<BYTE>(values_[s.object]);
    } else {
      const LONG v = values_[s.object];
      std::memcpy(bytes + s.offset, &v, 4);
    }
  }
  return DI_OK;
}

const DeviceObject* Device::ObjectAt(DWORD offset) const {
  win32::LockGuard f(formatLock_);
  for (const Slot& s : slots_)
    if (s.offset == offset) return &objects_[s.object];
  return nullptr;
}

// The kinds need only overlap, so an id with DIDFT_AXIS finds a relative or an absolute axis of
// that instance. For 0x304 it looks for instance 3 with the push button bit.
const DeviceObject* Device::ObjectById(DWORD id) const {
  for (const DeviceObject& o : objects_)
    if (DIDFT_GETINSTANCE(o.type) == DIDFT_GETINSTANCE(id) &&
        (DIDFT_GETTYPE(o.type) & DIDFT_GETTYPE(id)))
      return &o;
  return nullptr;
}

HRESULT Device::GetObjectInfo(LPDIDEVICEOBJECTINSTANCEA info, DWORD obj, DWORD how) {
  if (!info || info->dwSize != sizeof(DIDEVICEOBJECTINSTANCEA)) return DIERR_INVALIDPARAM;
  win32::RecursiveLockGuard l(lock_);
  const DeviceObject* o = nullptr;
  if (how == DIPH_BYOFFSET) {
    o = ObjectAt(obj);
  } else if (how == DIPH_BYID) {
    o = ObjectById(obj);
  } else {
    return DIERR_INVALIDPARAM;
  }
  if (!o) return DIERR_OBJECTNOTFOUND;
  *info = DIDEVICEOBJECTINSTANCEA{};
  info->dwSize = sizeof *info;
  info->guidType = o->guidType;
  info->dwOfs = 0;
  {
    win32::LockGuard f(formatLock_);
    // Compares addresses, which works because ObjectAt and ObjectById return pointers into
    // objects_ and not copies.
    for (const Slot& s : slots_)
      if (&objects_[s.object] == o) info->dwOfs = s.offset;
  }
  info->dwType = o->type;
  info->dwFlags = o->flags;
  // Copies at most 259 characters into the zeroed record, so a longer name is cut and still ends
  // in a zero.
  std::strncpy(info->tszName, o->name.c_str(), sizeof info->tszName - 1);
  if (o->type & DIDFT_FFACTUATOR) {
    info->dwFFMaxForce = maxForce_;
    info->dwFFForceResolution = resolution_;
  }
  return DI_OK;
}

HRESULT Device::GetDeviceInfo(LPDIDEVICEINSTANCEA info) {
  if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
  *info = instance_;
  return DI_OK;
}

// The answer of a device without effects. The caller's pointer is cleared first, so it does not
// keep an old value after the failure.
HRESULT Device::CreateEffect(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT* out, LPUNKNOWN) {
  if (out) *out = nullptr;
  return DIERR_UNSUPPORTED;
}

}  // namespace dinput
