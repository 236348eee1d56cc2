#include "platform/dinput/WaylandInput.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/win32/Locks.h"
#include "platform/win32/WindowServices.h"
#include "pointer-constraints-unstable-v1-client.h"
#include "relative-pointer-unstable-v1-client.h"

namespace dinput {

namespace {

constexpr const char* kNoPointerLock =
    "this desktop cannot hold the pointer in the game window (its compositor offers no pointer "
    "lock or relative motion): the mouse steers only while the pointer is over the window and "
    "stops at its edge. Control > Keyboard, or a joystick, steers without that limit.";

// The DIK_ code of each key of a keymap, by the key's evdev code. A keymap laid out by evdev's
// codes (<ESC> at 9, <AC01> at 38, <UP> at 111) names its keys by their places, as scan codes do;
// another one (a virtual keyboard's own) tells which key was meant only by its symbols.
std::array<BYTE, 256> KeyTableOf(xkb_keymap* map) {
  std::array<BYTE, 256> table{};
  for (unsigned code = 0; code < 248; ++code) table[code] = DikOfEvdev(code);
  if (!map) return table;
  const bool byEvdev = xkb_keymap_key_by_name(map, "ESC") == 9 &&
                       xkb_keymap_key_by_name(map, "AC01") == 38 &&
                       xkb_keymap_key_by_name(map, "UP") == 111;
  if (byEvdev) return table;
  for (unsigned code = 0; code < 248; ++code) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(map, code + 8, 0, 0, &syms);
    const unsigned place = n > 0 ? EvdevOfKeysym(syms[0]) : 0;
    table[code] = place ? DikOfEvdev(place) : 0;
  }
  return table;
}

int DirectInputButton(uint32_t button) {
  switch (button) {
    case BTN_LEFT:
      return 0;
    case BTN_RIGHT:
      return 1;
    case BTN_MIDDLE:
      return 2;
    case BTN_SIDE:
      return 3;
    case BTN_EXTRA:
      return 4;
  }
  return -1;
}

// One holder's connection state: the globals bound on our queue and what the seat gave.
struct Seat {
  RawInput* in = nullptr;
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_display* wrapper = nullptr;  // the display's proxy on our queue
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  uint32_t seatVersion = 0;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  zwp_relative_pointer_manager_v1* relativeManager = nullptr;
  zwp_relative_pointer_v1* relative = nullptr;
  zwp_pointer_constraints_v1* constraints = nullptr;
  // The lock is asked for on the framework's thread, where the surface it names cannot go; this
  // guards it and the pointer it is asked for.
  win32::Mutex lockLock;
  zwp_locked_pointer_v1* locked ZB_GUARDED_BY(lockLock) = nullptr;
  void* lockedSurface ZB_GUARDED_BY(lockLock) = nullptr;
  bool released ZB_GUARDED_BY(lockLock) = false;
  std::atomic<bool> lockActive{false};

  xkb_context* xkb = nullptr;
  std::array<BYTE, 256> keyTable = KeyTableOf(nullptr);
  std::array<BYTE, 256> held{};  // the DIK_ code each evdev key's press was given

  // Relative motion in 1/256 of a unit, its whole units passed on.
  int64_t restX = 0, restY = 0;
  // The pointer's last place over our surfaces, for steering without relative motion.
  bool overUs = false;
  wl_fixed_t lastX = 0, lastY = 0;

  bool Degraded() const { return !relativeManager || !constraints; }

  void Count() { in->events.fetch_add(1); }

  void AllKeysUp() {
    for (auto& k : in->keys) k = 0;
    held.fill(0);
  }

  void Key(uint32_t code, bool down) {
    if (code >= held.size()) return;
    const BYTE dik =
        down ? (held[code] = keyTable[code]) : (held[code] ? held[code] : keyTable[code]);
    if (!down) held[code] = 0;
    if (dik) in->keys[dik] = down ? 0x80 : 0;
    Count();
  }

  void Moved(wl_fixed_t dx, wl_fixed_t dy) {
    // Whole units as XI2's raw motion gives them, the fractions kept for the next event.
    restX += dx;
    restY += dy;
    const int64_t wholeX = restX / 256, wholeY = restY / 256;
    restX -= wholeX * 256;
    restY -= wholeY * 256;
    in->x += wholeX;
    in->y += wholeY;
    Count();
  }

  // The lock follows the framework's wish, on the main surface. Called where the window services
  // tell of a change (the framework's thread), as the reader starts and as a pointer comes.
  void FollowLock() {
    win32::LockGuard l(lockLock);
    // A locked pointer sends no motion of its own: without relative motion it is never locked.
    if (released || !constraints || !relative || !pointer) return;
    UseWaylandWindow([&](void* surface, bool hold) ZB_REQUIRES(lockLock) {
      const bool want = hold && surface;
      if (locked && (!want || surface != lockedSurface)) {
        zwp_locked_pointer_v1_destroy(locked);
        locked = nullptr;
        lockedSurface = nullptr;
        lockActive = false;
      }
      if (want && !locked) {
        locked = zwp_pointer_constraints_v1_lock_pointer(
            constraints, static_cast<wl_surface*>(surface), pointer, nullptr,
            ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT);
        lockedSurface = surface;
        zwp_locked_pointer_v1_add_listener(locked, &kLockedListener, this);
      }
    });
    wl_display_flush(display);
  }

  static const wl_registry_listener kRegistryListener;
  static const wl_seat_listener kSeatListener;
  static const wl_pointer_listener kPointerListener;
  static const wl_keyboard_listener kKeyboardListener;
  static const zwp_relative_pointer_v1_listener kRelativeListener;
  static const zwp_locked_pointer_v1_listener kLockedListener;

  static Seat* Of(void* data) { return static_cast<Seat*>(data); }
};

const wl_registry_listener Seat::kRegistryListener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      Seat* s = Of(data);
      if (!s->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        s->seatVersion = version < 5 ? version : 5;
        s->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, s->seatVersion));
        wl_seat_add_listener(s->seat, &kSeatListener, s);
      } else if (std::strcmp(interface, zwp_relative_pointer_manager_v1_interface.name) == 0) {
        s->relativeManager = static_cast<zwp_relative_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_relative_pointer_manager_v1_interface, 1));
      } else if (std::strcmp(interface, zwp_pointer_constraints_v1_interface.name) == 0) {
        s->constraints = static_cast<zwp_pointer_constraints_v1*>(
            wl_registry_bind(registry, name, &zwp_pointer_constraints_v1_interface, 1));
      }
    },
    [](void*, wl_registry*, uint32_t) {},
};

const wl_seat_listener Seat::kSeatListener = {
    [](void* data, wl_seat* seat, uint32_t caps) {
      Seat* s = Of(data);
      if ((caps & WL_SEAT_CAPABILITY_POINTER) && !s->pointer) {
        {
          // A pointer that comes later (a seat that had none) is read by the lock's thread.
          win32::LockGuard l(s->lockLock);
          s->pointer = wl_seat_get_pointer(seat);
          wl_pointer_add_listener(s->pointer, &kPointerListener, s);
          if (s->relativeManager) {
            s->relative = zwp_relative_pointer_manager_v1_get_relative_pointer(s->relativeManager,
                                                                               s->pointer);
            zwp_relative_pointer_v1_add_listener(s->relative, &kRelativeListener, s);
          }
        }
        // The hold may have been wished for before there was a pointer to hold (a seat whose
        // first device comes after the program started): it is asked for now.
        s->FollowLock();
      }
      if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard) {
        s->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(s->keyboard, &kKeyboardListener, s);
      }
      // A seat that loses a device keeps its objects: they only go quiet.
    },
    [](void*, wl_seat*, const char*) {},
};

const wl_pointer_listener Seat::kPointerListener = {
    // enter
    [](void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
      Seat* s = Of(data);
      s->overUs = true;
      s->lastX = x;
      s->lastY = y;
    },
    // leave: the buttons' releases go elsewhere now
    [](void* data, wl_pointer*, uint32_t, wl_surface*) {
      Seat* s = Of(data);
      s->overUs = false;
      s->in->buttons = 0;
    },
    // motion: the mouse's data only where there is no relative motion
    [](void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
      Seat* s = Of(data);
      if (!s->relative && s->overUs) s->Moved(x - s->lastX, y - s->lastY);
      s->lastX = x;
      s->lastY = y;
    },
    // button
    [](void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
      Seat* s = Of(data);
      const int b = DirectInputButton(button);
      if (b < 0) return;
      if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
        s->in->buttons.fetch_or(1u << b);
      } else {
        s->in->buttons.fetch_and(~(1u << b));
      }
      s->Count();
    },
    // axis: before version 5, ten units a notch (libinput's step); one notch is 120 up
    [](void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
      Seat* s = Of(data);
      if (axis != WL_POINTER_AXIS_VERTICAL_SCROLL || s->seatVersion >= 5) return;
      s->in->wheel -= static_cast<int64_t>(wl_fixed_to_double(value) * 12);
      s->Count();
    },
    [](void*, wl_pointer*) {},                      // frame
    [](void*, wl_pointer*, uint32_t) {},            // axis_source
    [](void*, wl_pointer*, uint32_t, uint32_t) {},  // axis_stop
    // axis_discrete
    [](void* data, wl_pointer*, uint32_t axis, int32_t discrete) {
      Seat* s = Of(data);
      if (axis != WL_POINTER_AXIS_VERTICAL_SCROLL) return;
      s->in->wheel -= int64_t{discrete} * 120;
      s->Count();
    },
    [](void*, wl_pointer*, uint32_t, int32_t) {},  // axis_value120, of a later version
};

const wl_keyboard_listener Seat::kKeyboardListener = {
    // keymap
    [](void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
      Seat* s = Of(data);
      xkb_keymap* map = nullptr;
      if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && s->xkb && size > 0) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
          map = xkb_keymap_new_from_buffer(s->xkb, static_cast<const char*>(text),
                                           strnlen(static_cast<const char*>(text), size),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
          munmap(text, size);
        }
      }
      close(fd);
      s->keyTable = KeyTableOf(map);
      if (map) xkb_keymap_unref(map);
    },
    // enter: the keys already down count as pressed with us
    [](void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array* keys) {
      Seat* s = Of(data);
      s->AllKeysUp();
      const auto* code = static_cast<const uint32_t*>(keys->data);
      for (size_t i = 0; i < keys->size / sizeof *code; ++i) s->Key(code[i], true);
    },
    // leave: no release comes to us any more
    [](void* data, wl_keyboard*, uint32_t, wl_surface*) {
      Seat* s = Of(data);
      s->AllKeysUp();
      s->Count();
    },
    // key
    [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
      Of(data)->Key(key, state == WL_KEYBOARD_KEY_STATE_PRESSED);
    },
    [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},  // modifiers
    [](void*, wl_keyboard*, int32_t, int32_t) {},                                  // repeat_info
};

const zwp_relative_pointer_v1_listener Seat::kRelativeListener = {
    [](void* data, zwp_relative_pointer_v1*, uint32_t, uint32_t, wl_fixed_t, wl_fixed_t,
       wl_fixed_t dxRaw, wl_fixed_t dyRaw) { Of(data)->Moved(dxRaw, dyRaw); },
};

const zwp_locked_pointer_v1_listener Seat::kLockedListener = {
    [](void* data, zwp_locked_pointer_v1*) { Of(data)->lockActive = true; },
    [](void* data, zwp_locked_pointer_v1*) { Of(data)->lockActive = false; },
};

class WaylandReader {
 public:
  std::shared_ptr<RawInput> Hold() {
    win32::LockGuard l(lock_);
    if (auto held = current_.lock()) return held;
    Stop();
    auto* display = static_cast<wl_display*>(WaylandDisplay());
    if (!display) return nullptr;
    auto input = std::shared_ptr<RawInput>(new RawInput, [this](RawInput* r) {
      // The last holder let go: the thread ends before its state goes.
      win32::LockGuard l(lock_);
      if (seat_ && seat_->in == r) Stop();
      delete r;
    });
    input->keysNeedFocus = true;
    current_ = input;
    seat_ = std::make_shared<Seat>();
    seat_->in = input.get();
    // The globals are known before the holder goes on, so that what is missing is said at once.
    if (!Start(display)) {
      input->state = -1;
      Release();
      return input;
    }
    if (seat_->Degraded()) TellUserOnce(kNoPointerLock);
    // Devices are made on the framework's thread: the surface named here is the current one.
    seat_->FollowLock();
    listener_ = AddWaylandWindowListener([this, seat = seat_] {
      // The framework's connection is about to go: our objects go first.
      if (WaylandDisplay() != seat->display) {
        DisplayGone();
        return;
      }
      seat->FollowLock();
    });
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    input->state = 1;
    thread_ = std::thread(&WaylandReader::Run, seat_.get(), wake_, &stop_);
    return input;
  }
  int State() {
    win32::LockGuard l(lock_);
    return seat_ ? seat_->in->state.load() : 0;
  }
  uint64_t Events() {
    win32::LockGuard l(lock_);
    return seat_ ? seat_->in->events.load() : 0;
  }
  bool Locked() {
    win32::LockGuard l(lock_);
    return seat_ && seat_->lockActive;
  }
  void DisplayGone() {
    win32::LockGuard l(lock_);
    if (seat_ && seat_->in) seat_->in->state = -1;
    Stop();
  }
  ~WaylandReader() {
    win32::LockGuard l(lock_);
    Stop();
  }

 private:
  bool Start(wl_display* display) ZB_REQUIRES(lock_) {
    Seat& s = *seat_;
    s.display = display;
    s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    s.queue = wl_display_create_queue(display);
    if (!s.queue) return false;
    s.wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!s.wrapper) return false;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(s.wrapper), s.queue);
    s.registry = wl_display_get_registry(s.wrapper);
    wl_registry_add_listener(s.registry, &Seat::kRegistryListener, &s);
    // The globals, then the seat's capabilities (and so its devices).
    return wl_display_roundtrip_queue(display, s.queue) >= 0 &&
           wl_display_roundtrip_queue(display, s.queue) >= 0;
  }

  // Our objects go; the connection is the framework's and stays.
  void Release() ZB_REQUIRES(lock_) {
    if (!seat_) return;
    Seat& s = *seat_;
    {
      // A listener called a moment ago may still hold the seat: it finds it released.
      win32::LockGuard l(s.lockLock);
      s.released = true;
      if (s.locked) zwp_locked_pointer_v1_destroy(s.locked);
      s.locked = nullptr;
    }
    if (s.relative) zwp_relative_pointer_v1_destroy(s.relative);
    if (s.constraints) zwp_pointer_constraints_v1_destroy(s.constraints);
    if (s.relativeManager) zwp_relative_pointer_manager_v1_destroy(s.relativeManager);
    if (s.pointer) {
      if (wl_pointer_get_version(s.pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
        wl_pointer_release(s.pointer);
      } else {
        wl_pointer_destroy(s.pointer);
      }
    }
    if (s.keyboard) {
      if (wl_keyboard_get_version(s.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
        wl_keyboard_release(s.keyboard);
      } else {
        wl_keyboard_destroy(s.keyboard);
      }
    }
    if (s.seat) {
      if (wl_seat_get_version(s.seat) >= WL_SEAT_RELEASE_SINCE_VERSION) {
        wl_seat_release(s.seat);
      } else {
        wl_seat_destroy(s.seat);
      }
    }
    if (s.registry) wl_registry_destroy(s.registry);
    if (s.wrapper) wl_proxy_wrapper_destroy(s.wrapper);
    if (s.display) wl_display_flush(s.display);
    if (s.queue) wl_event_queue_destroy(s.queue);
    if (s.xkb) xkb_context_unref(s.xkb);
    seat_.reset();
  }

  void Stop() ZB_REQUIRES(lock_) {
    if (listener_) RemoveWaylandWindowListener(listener_);
    listener_ = 0;
    if (thread_.joinable()) {
      stop_ = true;
      const uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
      // The program may end from the reader itself (another library's exit).
      if (thread_.get_id() == std::this_thread::get_id()) {
        // Left as it is: the thread still runs on it.
        thread_.detach();
        new std::shared_ptr<Seat>(std::move(seat_));
      } else {
        thread_.join();
      }
    }
    Release();
    if (wake_ >= 0) close(wake_);
    wake_ = -1;
    stop_ = false;
  }

  static void Run(Seat* s, int wake, const std::atomic<bool>* stop) {
    wl_display* d = s->display;
    pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wake, POLLIN, 0}};
    bool broken = false;
    while (!*stop && !broken) {
      while (wl_display_prepare_read_queue(d, s->queue) != 0)
        if (wl_display_dispatch_queue_pending(d, s->queue) < 0) broken = true;
      if (broken) break;
      wl_display_flush(d);
      if (poll(fds, 2, -1) < 0) {
        wl_display_cancel_read(d);
        continue;
      }
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(d) < 0) broken = true;
      } else {
        wl_display_cancel_read(d);
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) broken = true;
      if (!broken && wl_display_dispatch_queue_pending(d, s->queue) < 0) broken = true;
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        (void)!read(wake, &n, sizeof n);
      }
    }
    if (broken) {
      // The framework ends the program on a broken display; until then, nothing is held.
      s->in->state = -1;
      for (auto& k : s->in->keys) k = 0;
      s->in->buttons = 0;
    }
  }

  // Guards the holder and the reader's state for holders and tests on any thread.
  win32::Mutex lock_;
  std::weak_ptr<RawInput> current_ ZB_GUARDED_BY(lock_);
  std::shared_ptr<Seat> seat_ ZB_GUARDED_BY(lock_);
  std::thread thread_ ZB_GUARDED_BY(lock_);
  std::atomic<bool> stop_{false};
  int wake_ ZB_GUARDED_BY(lock_) = -1;
  int listener_ ZB_GUARDED_BY(lock_) = 0;
};

WaylandReader& TheReader() {
  static WaylandReader r;
  return r;
}

}  // namespace

std::shared_ptr<RawInput> HoldWaylandInput() {
  return TheReader().Hold();
}

int WaylandInputState() {
  return TheReader().State();
}
uint64_t WaylandInputEvents() {
  return TheReader().Events();
}
bool WaylandPointerLocked() {
  return TheReader().Locked();
}

}  // namespace dinput
