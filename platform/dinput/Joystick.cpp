/*
 * Finds evdev joysticks and presents them as DirectInput devices. FindJoysticks probes what udev
 * lists and returns plain descriptions; CreateJoystick later opens one of them and wraps it in a
 * Joystick over a shared JoystickFile. Events are drained into libevdev's state, from which a read
 * then takes current values, so the events themselves are not kept. Effects, their rendering
 * thread and the device object share the file: its lock covers the event state and the grab, and
 * its lost flag, once set here, makes later calls on the file fail early.
 */
#include "platform/dinput/Joystick.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dinput/Effect.h"
#include "platform/dinput/FFConvert.h"
#include "platform/dinput/ForceRenderer.h"
#include "platform/win32/Locks.h"

namespace dinput {

namespace {

// An instance is named by a hash of its place in /sys, so the same socket gives the same GUID.
GUID InstanceGuid(const std::string& syspath) {
  // The path's bytes are folded in one by one, and all 64 bits of the result land in the GUID: the
  // upper 32 in Data1, the next 16 in Data2, the last 16 in Data3. Changing either constant would
  // rename every device instance, including any GUID a program has stored.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : syspath) h = (h ^ c) * 1099511628211ull;
  GUID g{};
  g.Data1 = static_cast<DWORD>(h >> 32);
  g.Data2 = static_cast<WORD>(h >> 16);
  g.Data3 = static_cast<WORD>(h);
  const BYTE tag[8] = {'e', 'v', 'd', 'e', 'v', 'j', 's', 0};
  std::memcpy(g.Data4, tag, 8);
  return g;
}

GUID ProductGuid(int vendor, int product) {
  GUID g{};
  // Product in the high word, vendor in the low one: vendor 0x1234 with product 0xABCD gives
  // 0xABCD1234. Two sticks of one model therefore share this GUID and differ by their instance
  // GUID.
  g.Data1 = static_cast<DWORD>((product & 0xFFFF) << 16 | (vendor & 0xFFFF));
  const BYTE tag[8] = {0, 0, 'e', 'v', 'd', 'e', 'v', 0};
  std::memcpy(g.Data4, tag, 8);
  return g;
}

int EventNumber(const std::string& devnode) {
  const auto p = devnode.rfind("event");
  // Compared as a number, event9 sorts before event10, which plain string order would reverse. A
  // node without "event" in its name gets 1 << 30 and so sorts last.
  return p == std::string::npos ? 1 << 30 : std::atoi(devnode.c_str() + p + 5);
}

struct Axis {
  int code;
  GUID guid;
  const char* name;
};
// The order matters: the constructor walks this table and numbers the axes it finds, so moving a
// row changes the instance numbers programs see. The last five codes share GUID_Slider and are
// told apart by their instance and code.
constexpr Axis kAxes[] = {
    {ABS_X, GUID_XAxis, "X Axis"},         {ABS_Y, GUID_YAxis, "Y Axis"},
    {ABS_Z, GUID_ZAxis, "Z Axis"},         {ABS_RX, GUID_RxAxis, "X Rotation"},
    {ABS_RY, GUID_RyAxis, "Y Rotation"},   {ABS_RZ, GUID_RzAxis, "Z Rotation"},
    {ABS_THROTTLE, GUID_Slider, "Slider"}, {ABS_RUDDER, GUID_Slider, "Slider"},
    {ABS_WHEEL, GUID_Slider, "Slider"},    {ABS_GAS, GUID_Slider, "Slider"},
    {ABS_BRAKE, GUID_Slider, "Slider"},
};

bool FillInfo(udev_device* dev, JoystickInfo& out) {
  const char* node = udev_device_get_devnode(dev);
  const char* sys = udev_device_get_syspath(dev);
  // Joystick nodes of the older js interface and udev entries with no node at all are passed over
  // here; libevdev reads event nodes.
  if (!node || !sys || !std::strstr(node, "/event")) return false;
  // Only what we may open is attached for us: a device we cannot read is no device.
  const int fd = open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  libevdev* ev = nullptr;
  if (libevdev_new_from_fd(fd, &ev) < 0) {
    close(fd);
    return false;
  }
  out.devnode = node;
  out.syspath = sys;
  out.instance = DIDEVICEINSTANCEA{};
  out.instance.dwSize = sizeof(DIDEVICEINSTANCEA);
  out.instance.guidInstance = InstanceGuid(sys);
  out.instance.guidProduct = ProductGuid(libevdev_get_id_vendor(ev), libevdev_get_id_product(ev));
  const bool pad = libevdev_has_event_code(ev, EV_KEY, BTN_GAMEPAD);
  // The subtype sits in the second byte of dwDevType, hence the shift by 8.
  out.instance.dwDevType = DIDEVTYPE_JOYSTICK | DIDEVTYPE_HID |
                           ((pad ? DIDEVTYPEJOYSTICK_GAMEPAD : DIDEVTYPEJOYSTICK_TRADITIONAL) << 8);
  const char* name = libevdev_get_name(ev);
  // The instance was cleared above, so copying at most MAX_PATH - 1 characters leaves a
  // terminating zero even when the name is cut.
  std::strncpy(out.instance.tszProductName, name ? name : "Joystick", MAX_PATH - 1);
  std::strncpy(out.instance.tszInstanceName, name ? name : "Joystick", MAX_PATH - 1);
  std::vector<bool> ff(FF_CNT, false);
  for (int bit = 0; bit < FF_CNT; ++bit) ff[bit] = libevdev_has_event_code(ev, EV_FF, bit);
  out.forceFeedback = HasDirectionalForce(ff);
  // libevdev_free does not close the descriptor it was given, so the probe closes it itself.
  libevdev_free(ev);
  close(fd);
  return true;
}

// The parameters DirectInput may give an effect of each type, and change while it plays.
DWORD EffectParamsOf(const EffectType& t) {
  DWORD p = DIEP_DURATION | DIEP_SAMPLEPERIOD | DIEP_GAIN | DIEP_TRIGGERBUTTON |
            DIEP_TRIGGERREPEATINTERVAL | DIEP_AXES | DIEP_DIRECTION | DIEP_TYPESPECIFICPARAMS;
  // An envelope is offered just for the types whose flags announce attack support.
  if (t.dieft & DIEFT_FFATTACK) p |= DIEP_ENVELOPE;
  return p;
}

// The constructor builds objects_ once, in the order axes, hats, buttons, and Read fills the
// values by the same index. The caps flag DIDC_FORCEFEEDBACK, set there too, is what the effect
// and property methods test before doing anything with forces.
class Joystick final : public Device {
 public:
  Joystick(const JoystickInfo& info, std::shared_ptr<JoystickFile> file)
      : file_(std::move(file)), ev_(file_->ev) {
    instance_ = info.instance;
    caps_.dwSize = sizeof caps_;
    caps_.dwDevType = info.instance.dwDevType;
    libevdev* ev = ev_;
    // Effects are started by writing EV_FF events, so a file opened read-only gets no force caps
    // even if the device has the bits.
    const bool force = file_->writable && HasDirectionalForce(file_->ff);
    DWORD axisInstance = 0;
    for (const Axis& a : kAxes) {
      if (!libevdev_has_event_code(ev, EV_ABS, a.code)) continue;
      const input_absinfo* abs = libevdev_get_abs_info(ev, a.code);
      DWORD type = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(axisInstance++);
      // The kernel's forces act on the stick's two main axes.
      if (force && (a.code == ABS_X || a.code == ABS_Y)) type |= DIDFT_FFACTUATOR;
      DeviceObject o{a.guid, type, DIDOI_ASPECTPOSITION, a.name, a.code};
      if (type & DIDFT_FFACTUATOR) o.flags |= DIDOI_FFACTUATOR;
      o.rawMin = abs ? abs->minimum : 0;
      o.rawMax = abs ? abs->maximum : 0;
      objects_.push_back(o);
    }
    caps_.dwAxes = axisInstance;
    for (int hat = 0; hat < 4; ++hat) {
      // A hat is a pair of axis codes, X then Y, so hat 1 starts two codes after hat 0. The name
      // keeps the hat's own number while the instance counts those found: with hats 0 and 2
      // present, "POV 2" is instance 1.
      if (!libevdev_has_event_code(ev, EV_ABS, ABS_HAT0X + 2 * hat)) continue;
      objects_.push_back({GUID_POV, DIDFT_POV | DIDFT_MAKEINSTANCE(caps_.dwPOVs++), 0,
                          "POV " + std::to_string(hat), ABS_HAT0X + 2 * hat});
    }
    // Buttons are numbered by rising key code without gaps: if the first codes present are
    // BTN_TRIGGER and BTN_THUMB, they become Button 0 and Button 1.
    for (int code = BTN_MISC; code < KEY_MAX; ++code) {
      if (!libevdev_has_event_code(ev, EV_KEY, code)) continue;
      objects_.push_back({GUID_Button, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(caps_.dwButtons), 0,
                          "Button " + std::to_string(caps_.dwButtons), code});
      // Raised only after the instance number and the name have both used the old count.
      ++caps_.dwButtons;
    }
    if (force) {
      caps_.dwFlags |= DIDC_FORCEFEEDBACK | DIDC_SATURATION | DIDC_POSNEGCOEFFICIENTS |
                       DIDC_POSNEGSATURATION | DIDC_DEADBAND | DIDC_FFATTACK | DIDC_FFFADE;
      // DirectInput counts these in microseconds: 1000 is one millisecond, the unit of the
      // kernel's effect times.
      caps_.dwFFSamplePeriod = 1000;
      caps_.dwFFMinTimeResolution = 1000;
      maxForce_ = kNominalMaxForce;
      resolution_ = kForceResolution;
    }
  }
  // Done here and not left to the base destructor: during this one, virtual calls still reach this
  // class's overrides, and file_ is still alive.
  ~Joystick() override { Unacquire(); }

  std::shared_ptr<JoystickFile> File() const { return file_; }

  HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, LPVOID ref, DWORD type) override {
    if (!callback) return DIERR_INVALIDPARAM;
    const DWORD kind = DIEFT_GETTYPE(type);
    if (!(caps_.dwFlags & DIDC_FORCEFEEDBACK)) return DI_OK;
    for (const EffectType& t : kEffectTypes) {
      if (kind != DIEFT_ALL && DIEFT_GETTYPE(t.dieft) != kind) continue;
      DIEFFECTINFOA info;
      // A type the device can play neither natively nor rendered is skipped, so the callback is
      // not offered something CreateEffect would refuse.
      if (Describe(t, &info) != DI_OK) continue;
      if (callback(&info, ref) == DIENUM_STOP) break;
    }
    return DI_OK;
  }
  HRESULT GetEffectInfo(LPDIEFFECTINFOA info, REFGUID guid) override {
    if (!info || info->dwSize != sizeof(DIEFFECTINFOA)) return DIERR_INVALIDPARAM;
    const EffectType* t = EffectTypeOf(guid);
    if (!t || !(caps_.dwFlags & DIDC_FORCEFEEDBACK)) return DIERR_UNSUPPORTED;
    return Describe(*t, info);
  }

  HRESULT CreateEffect(REFGUID guid, LPCDIEFFECT eff, LPDIRECTINPUTEFFECT* out,
                       LPUNKNOWN outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_NOAGGREGATION;
    if (file_->lost) return DIERR_INPUTLOST;
    if (!(caps_.dwFlags & DIDC_FORCEFEEDBACK)) return DIERR_UNSUPPORTED;
    // What the device cannot play, natively or emulated, is unsupported: "not registered" is for
    // a device that is gone.
    const EffectType* type = EffectTypeOf(guid);
    const Rendering how = type ? HowPlayed(*type, file_->ff) : Rendering::None;
    if (how == Rendering::None) return DIERR_UNSUPPORTED;
    // The effect gets its own share of the file, so it can outlive this object without losing the
    // descriptor.
    Effect* e = new Effect(this, file_, guid, type->kind, how);
    // Without parameters the effect is still created, to be given them later. If given ones are
    // refused, the new effect is released and the caller's pointer stays null.
    if (eff) {
      const HRESULT hr = e->SetParameters(eff, DIEP_ALLPARAMS);
      if (FAILED(hr)) {
        e->Release();
        return hr;
      }
    }
    *out = e;
    return DI_OK;
  }

 protected:
  HRESULT OnAcquire(bool exclusive) override {
    // A shared acquisition takes no grab, so grabbed stays false and OnUnacquire has nothing to
    // undo.
    if (!exclusive) return DI_OK;
    win32::LockGuard l(file_->lock);
    if (ioctl(file_->fd, EVIOCGRAB, 1) < 0) {
      // Saved at once, as a later call may overwrite errno.
      const int err = errno;
      if (err == ENODEV) file_->lost = true;
      // Another program (or another object of ours) holds the stick.
      return err == EBUSY ? DIERR_OTHERAPPHASPRIO : FromErrno(err);
    }
    file_->grabbed = true;
    return DI_OK;
  }
  void OnUnacquire() override {
    // The flag is copied and the file's lock let go before effectsLock is taken, because nothing
    // may be taken under the file's lock. Holding it across the loop would break that order.
    bool wasGrabbed;
    {
      win32::LockGuard l(file_->lock);
      wasGrabbed = file_->grabbed;
    }
    if (!wasGrabbed) return;
    // The exclusive owner's forces end with its acquisition, as DirectInput's do, and before the
    // stick is free: the program in front feels none of them.
    {
      win32::LockGuard l(file_->effectsLock);
      for (Effect* e : file_->effects) e->StopPlaying();
    }
    win32::LockGuard l(file_->lock);
    ioctl(file_->fd, EVIOCGRAB, 0);
    file_->grabbed = false;
  }
  bool Lost() const override { return file_->lost; }

  HRESULT Read(std::vector<LONG>& values) override {
    // The rendered forces' thread drains the same events: the values are read under the lock.
    win32::LockGuard l(file_->lock);
    // Brings libevdev's state up to date first; the loop below then asks for current values
    // without touching the device. The vector must already hold an entry per object.
    if (file_->Drain() < 0) return DIERR_INPUTLOST;
    for (size_t i = 0; i < objects_.size(); ++i) {
      const DeviceObject& o = objects_[i];
      const DWORD kind = DIDFT_GETTYPE(o.type);
      if (kind & DIDFT_AXIS) {
        values[i] = ScaleAxis(o, libevdev_get_event_value(ev_, EV_ABS, o.code));
      } else if (kind & DIDFT_POV) {
        values[i] = Pov(libevdev_get_event_value(ev_, EV_ABS, o.code),
                        libevdev_get_event_value(ev_, EV_ABS, o.code + 1));
      } else {
        // DirectInput marks a pressed button by the high bit of its byte.
        values[i] = libevdev_get_event_value(ev_, EV_KEY, o.code) ? 0x80 : 0;
      }
    }
    return DI_OK;
  }

  // Any property other than DIPROP_AUTOCENTER is handled as the gain, and the header is read as a
  // DIPROPDWORD without a look at its size, so callers must pass one of these two properties in
  // that form.
  HRESULT SetSourceProperty(REFDIPROP prop, LPCDIPROPHEADER header) override {
    const DWORD v = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    if (!(caps_.dwFlags & DIDC_FORCEFEEDBACK)) return DIERR_UNSUPPORTED;
    int err = 0;
    if (prop == DIPROP_AUTOCENTER) {
      if (v > DIPROPAUTOCENTER_ON) return DIERR_INVALIDPARAM;
      if (!file_->Has(FF_AUTOCENTER)) return DIERR_UNSUPPORTED;
      err = file_->WriteEvent(EV_FF, FF_AUTOCENTER, v ? 0xFFFF : 0);
      // Remembered only once the device has taken it, so GetSourceProperty keeps reporting the
      // last accepted value.
      if (!err) autocenter_ = v;
    } else {
      if (v > 10000) return DIERR_INVALIDPARAM;
      if (!file_->Has(FF_GAIN)) {
        // The runtime's own gain, on every force it makes from now on.
        file_->softGain = v;
        gain_ = v;
        return DI_OK;
      }
      // Scales DirectInput's 0 to 10000 to the kernel's 0 to 0xFFFF, rounding to nearest: 10000
      // gives 65535, and 5000 gives 32768.
      err = file_->WriteEvent(EV_FF, FF_GAIN,
                              static_cast<int32_t>((uint64_t{v} * 0xFFFF + 5000) / 10000));
      if (!err) gain_ = v;
    }
    return FromErrno(err);
  }
  HRESULT GetSourceProperty(REFDIPROP prop, LPDIPROPHEADER header) override {
    if ((prop != DIPROP_AUTOCENTER && prop != DIPROP_FFGAIN) ||
        header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE)
      return DIERR_UNSUPPORTED;
    // Answered from the remembered values; the device is not asked. Until a program sets them,
    // they are autocenter on and full gain.
    reinterpret_cast<DIPROPDWORD*>(header)->dwData =
        prop == DIPROP_AUTOCENTER ? autocenter_ : gain_;
    return DI_OK;
  }

 private:
  HRESULT Describe(const EffectType& t, DIEFFECTINFOA* info) const {
    const Rendering how = HowPlayed(t, file_->ff);
    if (how == Rendering::None) return DIERR_UNSUPPORTED;
    *info = DIEFFECTINFOA{};
    info->dwSize = sizeof *info;
    info->guid = *t.guid;
    info->dwEffType = t.dieft;
    info->dwStaticParams = EffectParamsOf(t);
    // The kernel updates a playing effect in place, and so does the runtime its own renderings.
    info->dwDynamicParams = EffectParamsOf(t) & ~DIEP_AXES;
    std::strncpy(info->tszName, t.name, sizeof info->tszName - 1);
    return DI_OK;
  }

  // Gives the hat's direction in hundredths of a degree, clockwise from up, or -1 when centred. Up
  // is negative y: (0, -1) reads angles[1][0], which is 0, and (1, 0) reads angles[2][1], which is
  // 9000. Values beyond one step are clamped, so a hat reporting larger numbers still indexes
  // inside the table.
  static LONG Pov(int x, int y) {
    if (x == 0 && y == 0) return -1;
    static constexpr LONG angles[3][3] = {
        {31500, 27000, 22500}, {0, -1, 18000}, {4500, 9000, 13500}};  // [x+1][y+1]
    return angles[std::clamp(x, -1, 1) + 1][std::clamp(y, -1, 1) + 1];
  }

  // Must stay declared before ev_: members are initialized in declaration order, and ev_ is read
  // through this one, the constructor's parameter having been moved from by then.
  std::shared_ptr<JoystickFile> file_;
  libevdev* ev_;  // the file's
  DWORD autocenter_ = DIPROPAUTOCENTER_ON;
  DWORD gain_ = 10000;
};

}  // namespace

JoystickFile::~JoystickFile() {
  // The rendering thread reads and writes the file: it ends first.
  renderer.reset();
  // Freed before the descriptor it reads from is closed.
  libevdev_free(ev);
  if (fd >= 0) close(fd);
}

ForceRenderer& JoystickFile::Renderer() {
  // Two effects may ask for the renderer at once from different threads; under the lock one of
  // them makes it and both get the same. The reference holds until the file is destroyed.
  win32::LockGuard l(rendererLock);
  if (!renderer) renderer = std::make_unique<ForceRenderer>(this);
  return *renderer;
}

int JoystickFile::Drain() {
  if (lost) return -ENODEV;
  input_event e;
  // Starts in normal mode, where poll decides whether to read on. After dropped events it turns to
  // sync mode, in which libevdev hands out the differences until -EAGAIN; then it goes back to
  // normal for what came meanwhile.
  int flag = LIBEVDEV_READ_FLAG_NORMAL;
  for (;;) {
    // Whether anything is left is asked of poll, not of one more read that fails with EAGAIN:
    // the rendered forces drain at every axis event, and that read was half of their cost.
    if (flag == LIBEVDEV_READ_FLAG_NORMAL && libevdev_has_event_pending(ev) == 0) break;
    const int rc = libevdev_next_event(ev, flag, &e);
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      flag = LIBEVDEV_READ_FLAG_SYNC;  // events were dropped: catch up with the device
      continue;
    }
    // The event itself is not needed: libevdev has already entered it in the state that Read
    // queries.
    if (rc == LIBEVDEV_READ_STATUS_SUCCESS) continue;
    if (rc == -EAGAIN) {
      if (flag == LIBEVDEV_READ_FLAG_SYNC) {
        flag = LIBEVDEV_READ_FLAG_NORMAL;
        continue;
      }
      break;
    }
    if (rc == -ENODEV || rc == -EIO || rc == -EBADF) {
      lost = true;
      return -ENODEV;
    }
    // Another error ends this round without marking the device lost; the look at /sys below still
    // follows.
    break;
  }
  // A device unplugged under us may say nothing on its file: its place in /sys tells. Looked
  // at every 100 ms, not on every read.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t ms = int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
  // lastLook starts at INT64_MIN / 2, far enough back that the first call looks at once, yet near
  // enough that the subtraction cannot overflow.
  if (ms - lastLook >= 100 || ms < lastLook) {
    lastLook = ms;
    // Only a missing path counts as unplugged; a different failure of access says nothing about
    // the device.
    if (access(syspath.c_str(), F_OK) != 0 && errno == ENOENT) {
      lost = true;
      return -ENODEV;
    }
  }
  return 0;
}

// Returns a positive errno, as WriteEvent does, while Drain returns a negative one.
int JoystickFile::Ioctl(unsigned long request, void* arg) {
  if (lost) return ENODEV;
  if (ioctl(fd, request, arg) < 0) {
    const int err = errno;
    if (err == ENODEV) lost = true;
    return err;
  }
  return 0;
}

int JoystickFile::WriteEvent(uint16_t type, uint16_t code, int32_t value) {
  if (lost) return ENODEV;
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  if (write(fd, &e, sizeof e) != static_cast<ssize_t>(sizeof e)) {
    // A short write need not set errno; EIO then keeps the failure from being returned as 0, which
    // means success.
    const int err = errno ? errno : EIO;
    if (err == ENODEV) lost = true;
    return err;
  }
  return 0;
}

std::vector<JoystickInfo> FindJoysticks() {
  std::vector<JoystickInfo> found;
  udev* u = udev_new();
  if (!u) return found;
  udev_enumerate* en = udev_enumerate_new(u);
  udev_enumerate_add_match_subsystem(en, "input");
  udev_enumerate_add_match_property(en, "ID_INPUT_JOYSTICK", "1");
  udev_enumerate_scan_devices(en);
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
    udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
    // A device can vanish between the scan and this call; it is left out and the rest are still
    // listed.
    if (!dev) continue;
    JoystickInfo info;
    if (FillInfo(dev, info)) found.push_back(std::move(info));
    udev_device_unref(dev);
  }
  udev_enumerate_unref(en);
  udev_unref(u);
  // In the kernel's order of the nodes, which is the order they came in.
  std::stable_sort(found.begin(), found.end(), [](const JoystickInfo& a, const JoystickInfo& b) {
    return EventNumber(a.devnode) < EventNumber(b.devnode);
  });
  return found;
}

namespace {

std::atomic<int> gFailWriteOpens{0};

// Once per device and run: a program that makes its device again says nothing new.
void ReportReadOnly(const JoystickInfo& info, int err) {
  static win32::Mutex lock;
  static std::set<std::string> told;
  win32::LockGuard l(lock);
  // insert reports false in second when the node was already there, so a repeated open prints
  // nothing.
  if (!told.insert(info.devnode).second) return;
  const std::string cause =
      err == EACCES || err == EPERM
          ? "no permission to write it; a desktop gives the user at its seat access to "
            "joysticks (the \"uaccess\" rule), elsewhere a udev rule can (see the README)"
          : std::string("it cannot be written (") + std::strerror(err) + ")";
  std::fprintf(stderr, "DirectInput: %s (%s) opened without force feedback: %s.\n",
               info.devnode.c_str(), info.instance.tszProductName, cause.c_str());
}

}  // namespace

void FailWriteOpens(int err) {
  gFailWriteOpens = err;
}

// Sets *result on every path and returns either a new device, which the caller then owns, or null.
// On the early returns the shared pointer's last reference goes, and JoystickFile's destructor
// closes whatever was opened.
Device* CreateJoystick(const JoystickInfo& info, HRESULT* result) {
  auto file = std::make_shared<JoystickFile>();
  file->syspath = info.syspath;
  file->name = info.devnode + " (" + info.instance.tszProductName + ")";
  int writeErr = gFailWriteOpens.load();
  if (!writeErr) {
    file->fd = open(info.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Kept apart because the read-only open below may change errno, and ReportReadOnly needs the
    // reason the writable one failed.
    if (file->fd < 0) writeErr = errno;
  }
  // Settled before the read-only attempt, after which a valid descriptor would no longer prove
  // that writing is possible.
  file->writable = file->fd >= 0;
  // Read-only still steers; it only has no forces.
  if (file->fd < 0) file->fd = open(info.devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file->fd < 0) {
    *result = errno == ENOENT || errno == ENODEV ? DIERR_DEVICENOTREG : FromErrno(errno);
    return nullptr;
  }
  {
    // Not shared yet; the lock only states whose `ev` this is.
    win32::LockGuard l(file->lock);
    // libevdev returns a negative errno, so the sign is turned before it is translated.
    if (const int rc = libevdev_new_from_fd(file->fd, &file->ev); rc < 0) {
      *result = FromErrno(-rc);
      return nullptr;
    }
    file->ff.assign(FF_CNT, false);
    for (int bit = 0; bit < FF_CNT; ++bit)
      file->ff[bit] = libevdev_has_event_code(file->ev, EV_FF, bit);
  }
  // Only a device with forces to give loses something by being read-only.
  if (!file->writable && HasDirectionalForce(file->ff)) ReportReadOnly(info, writeErr);
  *result = DI_OK;
  return new Joystick(info, std::move(file));
}

}  // namespace dinput
