/*
 * Emulates evdev joysticks with force feedback on top of umockdev, so that a test can feed input
 * to a program's device code and see which effects it uploads, plays and erases. The preload
 * library has to be there from the start of the process, so RunUnderUmockdev comes first and runs
 * the binary again with it. Each EmulatedJoystick then adds a node to one shared testbed. Requests
 * arrive on umockdev's thread, change Impl under its lock and are completed there, while the
 * test's thread injects input, failures or an unplug and reads copies of what was recorded.
 * WaitFor bridges the two threads by polling.
 */
#include "tests/platform/dinput/EmulatedJoystick.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

// umockdev hands the requests to its own thread through GLib, which ThreadSanitizer cannot see:
// the device's state is published to that thread, and taken there, explicitly.
extern "C" void __tsan_acquire(void* addr) __attribute__((weak));
// Both hooks are weak: in a build without ThreadSanitizer their addresses are null, and Publish
// and Take test for that before they call.
extern "C" void __tsan_release(void* addr) __attribute__((weak));

namespace {

void Publish(void* p) {
  if (__tsan_release) __tsan_release(p);
}
void Take(void* p) {
  if (__tsan_acquire) __tsan_acquire(p);
}

// The sanitizer runtime this binary runs with, which must come before umockdev's preload.
std::string SanitizerRuntime() {
  // The walk covers the objects loaded in this process. Returning 0 keeps it going, so the string
  // stays empty without a sanitizer and holds the last match otherwise. The lambda must stay free
  // of captures to convert to the C callback, so the result travels through the void pointer.
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const char* n = info->dlpi_name;
        if (n && (std::strstr(n, "libasan.so") || std::strstr(n, "libtsan.so")))
          *static_cast<std::string*>(out) = n;
        return 0;
      },
      &found);
  return found;
}

// One testbed serves all the joysticks of the process; Bed() makes it at the first use.
UMockdevTestbed* TheBed = nullptr;

UMockdevTestbed* Bed() {
  if (!TheBed) {
    TheBed = umockdev_testbed_new();
    // The testbed's folder under /tmp goes with it.
    std::atexit([] { g_clear_object(&TheBed); });
  }
  return TheBed;
}

template <class T>
void Put(UMockdevIoctlData* buf, const T& value) {
  // Copies no more than the reply buffer holds, so a value larger than the buffer is cut short
  // instead of written past its end.
  std::memcpy(buf->data, &value, std::min<size_t>(sizeof value, buf->data_len));
}

void SetBit(std::vector<uint8_t>& bits, int bit) {
  // Grows the mask just far enough for the bit. BTN_TRIGGER is 288, so it lands in byte 288 / 8 =
  // 36 at bit 0 and the mask becomes 37 bytes long.
  if (bit / 8 >= static_cast<int>(bits.size())) bits.resize(bit / 8 + 1);
  bits[bit / 8] |= 1 << (bit % 8);
}

}  // namespace

namespace {

// The child's pid, kept global because the signal handler has no other way to reach it.
pid_t gUnderUmockdev = 0;

void PassOn(int sig) {
  // The test for a positive pid matters: kill() with 0 would signal the whole process group, and
  // with -1 every process it may reach.
  if (gUnderUmockdev > 0) kill(gUnderUmockdev, sig);
}

}  // namespace

// Returns only in a process that already has the preload, and the caller goes on from there.
// Otherwise this process becomes a parent that waits for the new run, cleans up and exits with its
// result.
void RunUnderUmockdev(int argc, char** argv) {
  if (const char* old = getenv("LD_PRELOAD"); old && std::strstr(old, "libumockdev-preload"))
    return;
  std::string preload = SanitizerRuntime();
  // The order counts: the sanitizer's runtime if there is one, then umockdev, then whatever
  // LD_PRELOAD held before, joined by colons.
  if (!preload.empty()) preload += ":";
  preload += "libumockdev-preload.so.0";
  if (const char* old = getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  // The testbed's folder goes into one of ours, removed here however the run ends (a test that
  // aborts leaves its testbed behind).
  char folder[] = "/tmp/zb-umockdev-XXXXXX";
  if (!mkdtemp(folder)) {
    perror("mkdtemp");
    std::exit(2);
  }
  gUnderUmockdev = fork();
  if (gUnderUmockdev == 0) {
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("TMPDIR", folder, 1);
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    // /proc/self/exe names this same binary whatever argv[0] or the working directory say. The
    // dynamic loader reads LD_PRELOAD only at program start, hence the exec after setenv.
    execv("/proc/self/exe", args.data());
    perror("execv under umockdev");
    // Reached only if execv failed. _exit keeps the forked copy from running the exit handlers it
    // inherited from the parent.
    _exit(2);
  }
  // The parent must outlive a SIGTERM or SIGINT to remove the folder, so it forwards them to the
  // child and keeps waiting; a wait cut short by a signal (EINTR) is started again.
  signal(SIGTERM, PassOn);
  signal(SIGINT, PassOn);
  int status = 0;
  while (gUnderUmockdev > 0 && waitpid(gUnderUmockdev, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  // Follows the shell's convention: a normal exit keeps its code, and death by a signal gives 128
  // plus its number, so an abort (signal 6) becomes 134.
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Each axis is given as code, minimum, maximum and starting value. The ff list mixes effect types,
// waveforms and FF_GAIN because EVIOCGBIT reports them all in one mask.
JoystickModel JoystickModel::Gamepad() {
  JoystickModel m;
  m.name = "Emulated Gamepad";
  m.vendor = 0x045E;
  m.product = 0x028E;
  m.axes = {{ABS_X, -32768, 32767, 0},  {ABS_Y, -32768, 32767, 0},  {ABS_Z, 0, 255, 0},
            {ABS_RX, -32768, 32767, 0}, {ABS_RY, -32768, 32767, 0}, {ABS_RZ, 0, 255, 0},
            {ABS_HAT0X, -1, 1, 0},      {ABS_HAT0Y, -1, 1, 0}};
  m.buttons = {BTN_SOUTH,  BTN_EAST,  BTN_NORTH, BTN_WEST,   BTN_TL,    BTN_TR,
               BTN_SELECT, BTN_START, BTN_MODE,  BTN_THUMBL, BTN_THUMBR};
  m.ff = {FF_RUMBLE, FF_PERIODIC, FF_SQUARE, FF_TRIANGLE, FF_SINE, FF_GAIN};
  m.effectSlots = 16;
  return m;
}

// Offers constant force as its only effect type, so an upload of a periodic or condition effect is
// answered with EINVAL.
JoystickModel JoystickModel::Wheel() {
  JoystickModel m;
  m.name = "Emulated Wheel";
  m.vendor = 0x046D;
  m.product = 0xC294;
  // A range of 0..1000 keeps the positions of the tests' tables round.
  m.axes = {{ABS_X, 0, 1000, 500}, {ABS_Y, 0, 1000, 500}};
  m.buttons = {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP};
  m.ff = {FF_CONSTANT, FF_AUTOCENTER};
  m.effectSlots = 16;
  return m;
}

// The widest choice of effects of the three models: ramps, saw teeth and conditions too, with 40
// slots where the others have 16.
JoystickModel JoystickModel::PidStick() {
  JoystickModel m;
  m.name = "Emulated PID Stick";
  m.vendor = 0x046D;
  m.product = 0xC286;
  m.axes = {{ABS_X, 0, 1023, 512},
            {ABS_Y, 0, 1023, 512},
            {ABS_RZ, 0, 255, 128},
            {ABS_THROTTLE, 0, 255, 0}};
  m.buttons = {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP};
  m.ff = {FF_CONSTANT, FF_RAMP,   FF_PERIODIC, FF_SQUARE,  FF_TRIANGLE, FF_SINE, FF_SAW_UP,
          FF_SAW_DOWN, FF_SPRING, FF_DAMPER,   FF_INERTIA, FF_FRICTION, FF_GAIN, FF_AUTOCENTER};
  m.effectSlots = 40;
  return m;
}

// State shared by the test's thread and umockdev's. The model is set before the handler is
// attached and stays as it is; what changes afterwards is guarded by the lock.
struct EmulatedJoystick::Impl {
  JoystickModel model;
  UMockdevIoctlBase* handler = nullptr;
  mutable std::mutex lock;
  // The three lists are histories that only grow: an update of an effect adds another upload, and
  // erasing one removes nothing here. What the device holds now is in the table.
  std::vector<Upload> uploads;
  std::vector<Write> writes;
  std::vector<int> erased;
  // Slot → effect and the client that owns it (an effect belongs to its file).
  std::map<int, std::pair<ff_effect, UMockdevIoctlClient*>> table;
  // Maps "upload", "erase" or "play" to the errno its next call gets.
  std::map<std::string, int> failNext;
  UMockdevIoctlClient* grabber = nullptr;
  bool unplugged = false;
  int refused = 0;  // calls answered ENODEV since the unplug

  // Removes the failure as it returns it, so it hits one call only; 0 means none was set. The
  // caller holds the lock.
  int TakeFailure(const std::string& call) {
    auto it = failNext.find(call);
    if (it == failNext.end()) return 0;
    const int err = it->second;
    failNext.erase(it);
    return err;
  }

  // Builds the mask for one event type. Type 0 asks for the event types themselves, and EV_FF is
  // among them only if the model has force feedback. An unlisted type gives an empty mask.
  std::vector<uint8_t> Bits(int type) const {
    std::vector<uint8_t> b;
    switch (type) {
      case 0:
        SetBit(b, EV_SYN);
        SetBit(b, EV_KEY);
        SetBit(b, EV_ABS);
        if (!model.ff.empty()) SetBit(b, EV_FF);
        break;
      case EV_KEY:
        for (int k : model.buttons) SetBit(b, k);
        break;
      case EV_ABS:
        for (const auto& a : model.axes) SetBit(b, a.code);
        break;
      case EV_FF:
        for (int f : model.ff) SetBit(b, f);
        break;
      default:
        break;
    }
    return b;
  }

  // Answers one ioctl as the kernel's evdev would; every request is completed.
  void Ioctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> l(lock);
    // Comes before any decoding, so after the unplug no request can change the table or the grab.
    if (unplugged) {
      ++refused;
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    // The argument of most requests is a pointer into the client's memory; this resolves `len`
    // bytes behind it.
    auto buffer = [&](size_t len) { return umockdev_ioctl_data_resolve(arg, 0, len, nullptr); };
    auto done = [&](long result, int err = 0) {
      umockdev_ioctl_client_complete(client, result, err);
    };
    const unsigned dir = _IOC_DIR(request), type = _IOC_TYPE(request), nr = _IOC_NR(request);
    const size_t size = _IOC_SIZE(request);
    // evdev's ioctls carry the type letter 'E'; others get the usual answer for a request the
    // device does not know.
    if (type != 'E') return done(-1, ENOTTY);
    if (request == EVIOCGVERSION) {
      Put(buffer(sizeof(int)), int{EV_VERSION});
      return done(0);
    }
    if (request == EVIOCGID) {
      input_id id{BUS_USB, model.vendor, model.product, 0x0111};
      Put(buffer(sizeof id), id);
      return done(0);
    }
    if (request == EVIOCGEFFECTS) {
      Put(buffer(sizeof(int)), model.effectSlots);
      return done(0);
    }
    if (request == EVIOCGRAB) {
      // The grab flag is the ioctl's argument itself, not a pointer to it, so it is read without
      // resolving. EVIOCRMFF passes its id the same way.
      const long on = *reinterpret_cast<const long*>(arg->data);
      if (on) {
        // Any standing grab refuses a new one, even from the client that holds it, and only the
        // holder can release it.
        if (grabber) return done(-1, EBUSY);
        grabber = client;
      } else {
        if (grabber != client) return done(-1, EINVAL);
        grabber = nullptr;
      }
      return done(0);
    }
    if (request == EVIOCRMFF) {
      const int id = static_cast<int>(*reinterpret_cast<const long*>(arg->data));
      // The failure is taken before the ownership check, and the effect stays in its slot, so a
      // second attempt can still erase it.
      if (int err = TakeFailure("erase")) return done(-1, err);
      auto it = table.find(id);
      if (it == table.end() || it->second.second != client) return done(-1, EINVAL);
      table.erase(it);
      erased.push_back(id);
      return done(0);
    }
    if (request == EVIOCSFF) {
      UMockdevIoctlData* data = buffer(sizeof(ff_effect));
      ff_effect e;
      std::memcpy(&e, data->data, sizeof e);
      Upload up{e, {}, std::chrono::steady_clock::now()};
      if (e.type == FF_PERIODIC && e.u.periodic.waveform == FF_CUSTOM) {
        const size_t n = e.u.periodic.custom_len;
        // The samples lie behind a second pointer inside the effect, in the client's memory, so
        // they are resolved separately and copied into the record: 100 samples are 200 bytes. If
        // that cannot be done, `custom` stays empty.
        UMockdevIoctlData* samples = umockdev_ioctl_data_resolve(
            data, offsetof(ff_effect, u.periodic.custom_data), n * sizeof(int16_t), nullptr);
        if (samples) {
          const auto* s = reinterpret_cast<const int16_t*>(samples->data);
          up.custom.assign(s, s + n);
        }
      }
      // A refused upload returns before the table and the history are touched, so Uploads() shows
      // accepted ones only.
      if (int err = TakeFailure("upload")) return done(-1, err);
      bool offered = false;
      for (int f : model.ff) offered |= f == e.type;
      if (!offered) return done(-1, EINVAL);
      // An id of -1 asks for a new effect, which gets the lowest free slot: with 0 and 2 taken it
      // becomes 1. Any other id updates an effect that this same client must own.
      if (e.id == -1) {
        int slot = 0;
        while (slot < model.effectSlots && table.count(slot)) ++slot;
        if (slot == model.effectSlots) return done(-1, ENOSPC);
        e.id = static_cast<int16_t>(slot);
      } else {
        auto it = table.find(e.id);
        if (it == table.end() || it->second.second != client) return done(-1, EINVAL);
        // An update keeps the effect's type.
        if (it->second.first.type != e.type) return done(-1, EINVAL);
      }
      table[e.id] = {e, client};
      up.effect = e;
      uploads.push_back(up);
      // Tells the client its slot by writing the id alone back into its struct; later plays,
      // updates and erasures name the effect by it.
      umockdev_ioctl_data_update(data, offsetof(ff_effect, id), reinterpret_cast<guint8*>(&e.id),
                                 sizeof e.id);
      return done(0);
    }
    // These requests carry the caller's buffer length in their code, so they cannot be compared
    // whole as above; the number alone tells them apart.
    if (dir & _IOC_READ) {
      // The variable-length queries.
      UMockdevIoctlData* out = buffer(size);
      if (!out) return done(-1, EFAULT);
      // Zeroes are the answer wherever nothing is filled in below: no property set, no key down,
      // and clear bits past the end of a short mask.
      std::memset(out->data, 0, size);
      if (nr == _IOC_NR(EVIOCGNAME(0))) {
        // The count includes the terminator if it fits: "Emulated Wheel" gives 15, but a buffer of
        // 8 gets the first 8 characters and no terminator.
        const size_t n = std::min(size, model.name.size() + 1);
        std::memcpy(out->data, model.name.c_str(), n);
        return done(static_cast<long>(n));
      }
      if (nr == _IOC_NR(EVIOCGPHYS(0)) || nr == _IOC_NR(EVIOCGUNIQ(0))) return done(-1, ENOENT);
      if (nr == _IOC_NR(EVIOCGPROP(0)) || nr == _IOC_NR(EVIOCGKEY(0)) ||
          nr == _IOC_NR(EVIOCGLED(0)) || nr == _IOC_NR(EVIOCGSND(0)) || nr == _IOC_NR(EVIOCGSW(0)))
        return done(static_cast<long>(size));
      // Capability masks are numbered from 0x20 by event type, so 0x23 asks for EV_ABS, which is
      // 3.
      if (nr >= 0x20 && nr < 0x20 + EV_MAX) {
        const std::vector<uint8_t> bits = Bits(static_cast<int>(nr - 0x20));
        if (!bits.empty()) std::memcpy(out->data, bits.data(), std::min(size, bits.size()));
        return done(static_cast<long>(size));
      }
      // Axis queries are numbered from 0x40 by axis code: 0x41 is ABS_Y. An axis the model lacks
      // gives EINVAL.
      if (nr >= 0x40 && nr < 0x40 + ABS_CNT) {
        for (const auto& a : model.axes) {
          if (a.code != static_cast<int>(nr - 0x40)) continue;
          input_absinfo info{a.value, a.min, a.max, 0, 0, 0};
          Put(out, info);
          return done(0);
        }
        return done(-1, EINVAL);
      }
    }
    done(-1, EINVAL);
  }

  void WriteCall(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> l(lock);
    if (unplugged) {
      ++refused;
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    // One write may carry several events; trailing bytes short of a whole event are not looked at.
    const size_t n = static_cast<size_t>(arg->data_len) / sizeof(input_event);
    for (size_t i = 0; i < n; ++i) {
      input_event e;
      std::memcpy(&e, arg->data + i * sizeof e, sizeof e);
      if (e.type != EV_FF) continue;
      // Below FF_GAIN the code of an EV_FF event is an effect's slot; from FF_GAIN on it is a
      // setting of the whole device and needs no effect. An unknown slot is refused before a
      // pending "play" failure is used up.
      if (e.code < FF_GAIN && !table.count(e.code)) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
      }
      if (int err = e.code < FF_GAIN ? TakeFailure("play") : 0) {
        umockdev_ioctl_client_complete(client, -1, err);
        return;
      }
      // Recorded one by one, so events ahead of a refused one in the same write stay in the list.
      writes.push_back({e.type, e.code, e.value, std::chrono::steady_clock::now()});
    }
    umockdev_ioctl_client_complete(client, arg->data_len, 0);
  }

  void Vanished(UMockdevIoctlClient* client) {
    // Closing the file frees its effects and its grab.
    std::lock_guard<std::mutex> l(lock);
    // erase() returns the next valid iterator, which keeps the loop going after a removal. Effects
    // freed here are not added to `erased`, which lists explicit EVIOCRMFF calls only.
    for (auto it = table.begin(); it != table.end();)
      it = it->second.second == client ? table.erase(it) : std::next(it);
    if (grabber == client) grabber = nullptr;
  }
};

namespace {

// The three callbacks wrap Impl's work in Take and Publish, so ThreadSanitizer sees the state pass
// between the threads. TRUE tells umockdev that the request was dealt with here.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  Take(self);
  static_cast<EmulatedJoystick::Impl*>(self)->Ioctl(client);
  Publish(self);
  return TRUE;
}
gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  Take(self);
  static_cast<EmulatedJoystick::Impl*>(self)->WriteCall(client);
  Publish(self);
  return TRUE;
}
void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  Take(self);
  static_cast<EmulatedJoystick::Impl*>(self)->Vanished(client);
  Publish(self);
}

}  // namespace

EmulatedJoystick::EmulatedJoystick(JoystickModel model, int number) : impl_(new Impl) {
  impl_->model = std::move(model);
  const std::string n = std::to_string(number);
  devnode_ = "/dev/input/event" + n;
  syspath_ = "/sys/devices/virtual/input/input" + n + "/event" + n;
  const std::string record = "P: /devices/virtual/input/input" + n + "/event" + n +
                             "\nN: input/event" + n + "\nE: DEVNAME=" + devnode_ +
                             "\nE: SUBSYSTEM=input\nE: ID_INPUT=1\nE: ID_INPUT_JOYSTICK=1" +
                             "\nE: MAJOR=13\nE: MINOR=" + std::to_string(64 + number) +
                             "\nA: dev=13:" + std::to_string(64 + number) + "\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(Bed(), record.c_str(), &error))
    throw std::runtime_error(std::string("umockdev: ") + (error ? error->message : "?"));
  impl_->handler = umockdev_ioctl_base_new();
  // The state is complete by now. It is published and the signals are connected before the attach,
  // since requests can come in from then on.
  Publish(impl_.get());
  g_signal_connect(impl_->handler, "handle-ioctl", G_CALLBACK(OnIoctl), impl_.get());
  g_signal_connect(impl_->handler, "handle-write", G_CALLBACK(OnWrite), impl_.get());
  g_signal_connect(impl_->handler, "client-vanished", G_CALLBACK(OnVanished), impl_.get());
  if (!umockdev_testbed_attach_ioctl(Bed(), devnode_.c_str(), impl_->handler, &error))
    throw std::runtime_error(std::string("umockdev attach: ") + (error ? error->message : "?"));
}

EmulatedJoystick::~EmulatedJoystick() {
  // Detached first, so that no new request reaches Impl while it is being torn down.
  umockdev_testbed_detach_ioctl(Bed(), devnode_.c_str(), nullptr);
  // What the handler's thread last did with the device comes before its end here.
  Take(impl_.get());
  // Unplug() has already taken the device out of the testbed if the flag is set.
  if (!impl_->unplugged) umockdev_testbed_remove_device(Bed(), syspath_.c_str());
  g_object_unref(impl_->handler);
}

void EmulatedJoystick::Move(int absCode, int value) {
  // This is the test's end of the emulated node: what is written here, the program reads from its
  // device.
  const int fd = umockdev_testbed_get_dev_fd(Bed(), devnode_.c_str());
  input_event e[2] = {};
  e[0].type = EV_ABS;
  e[0].code = static_cast<uint16_t>(absCode);
  e[0].value = value;
  // The SYN_REPORT closes the packet; evdev readers take the events before it as one change. The
  // model's starting value is left alone, so EVIOCGABS goes on reporting that one.
  e[1].type = EV_SYN;
  e[1].code = SYN_REPORT;
  (void)!write(fd, e, sizeof e);
}

void EmulatedJoystick::Press(int keyCode, bool down) {
  const int fd = umockdev_testbed_get_dev_fd(Bed(), devnode_.c_str());
  input_event e[2] = {};
  e[0].type = EV_KEY;
  e[0].code = static_cast<uint16_t>(keyCode);
  e[0].value = down ? 1 : 0;
  e[1].type = EV_SYN;
  e[1].code = SYN_REPORT;
  (void)!write(fd, e, sizeof e);
}

void EmulatedJoystick::Unplug() {
  {
    std::lock_guard<std::mutex> l(impl_->lock);
    // Set before the device goes, so a client that still has the file open gets ENODEV from here
    // on. The lock is released before the testbed is called, leaving the handler free to take it.
    impl_->unplugged = true;
  }
  umockdev_testbed_remove_device(Bed(), syspath_.c_str());
}

void EmulatedJoystick::FailNext(const std::string& call, int err) {
  std::lock_guard<std::mutex> l(impl_->lock);
  // A second failure for the same call replaces the first if that has not been used yet.
  impl_->failNext[call] = err;
}

std::vector<EmulatedJoystick::Upload> EmulatedJoystick::Uploads() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  // Returns a copy, because umockdev's thread may append to the list as soon as the lock is
  // released.
  return impl_->uploads;
}
size_t EmulatedJoystick::UploadCount() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  // Spares a polling test the copy of every upload with its samples.
  return impl_->uploads.size();
}
std::vector<EmulatedJoystick::Write> EmulatedJoystick::Writes() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->writes;
}
std::vector<int> EmulatedJoystick::Erased() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->erased;
}
std::map<int, ff_effect> EmulatedJoystick::Effects() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  std::map<int, ff_effect> m;
  // Leaves out the owning client: tests see slots and effects only.
  for (const auto& [id, e] : impl_->table) m[id] = e.first;
  return m;
}
int EmulatedJoystick::Refused() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->refused;
}
bool EmulatedJoystick::Grabbed() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->grabber != nullptr;
}

bool EmulatedJoystick::WaitFor(const std::function<bool()>& done,
                               std::chrono::milliseconds deadline) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is asked before the clock, so even a deadline of zero tries it once. No lock is
  // held meanwhile, so `done` can call the accessors above, which take it themselves.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
