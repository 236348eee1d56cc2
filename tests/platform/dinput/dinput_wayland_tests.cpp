// The runtime's keyboard and mouse on a Wayland connection, against a compositor of the test's
// own that offers a seat and surfaces and nothing more (no relative pointer, no pointer
// constraints): the pointer's own motion over the window steers and the user is told so once;
// keys come by scan code with the keyboard's focus and go with it; a background keyboard is said
// to be impossible, once. And against one with both protocols whose seat gets its pointer only
// after the program started: that pointer is locked as soon as it comes.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/DInput.h"
#include "platform/dinput/DInputTest.h"
#include "platform/win32/Win32.h"
#include "platform/win32/WindowServices.h"
#include "pointer-constraints-unstable-v1-server-protocol.h"
#include "relative-pointer-unstable-v1-server-protocol.h"
#include "tests/support/Wait.h"

namespace {

// ---- The compositor: wl_compositor (surfaces that do nothing) and a seat, on a thread ----

// With `latePointer`, the compositor also offers relative motion and pointer locks, and its seat
// has a keyboard alone until GivePointer.
class Compositor {
 public:
  explicit Compositor(bool latePointer) : latePointer_(latePointer) {
    display_ = wl_display_create();
    wl_global_create(display_, &wl_compositor_interface, 1, this, BindCompositor);
    wl_global_create(display_, &wl_seat_interface, 5, this, BindSeat);
    if (latePointer) {
      wl_global_create(display_, &zwp_relative_pointer_manager_v1_interface, 1, this, BindRelative);
      wl_global_create(display_, &zwp_pointer_constraints_v1_interface, 1, this, BindConstraints);
    }
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    source_ = wl_event_loop_add_fd(wl_display_get_event_loop(display_), wake_, WL_EVENT_READABLE,
                                   RunPosted, this);
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    wl_client_create(display_, fds[0]);
    clientFd_ = fds[1];
    thread_ = std::thread([this] { wl_display_run(display_); });
  }
  ~Compositor() {
    Post([this] { wl_display_terminate(display_); });
    thread_.join();
    wl_event_source_remove(source_);
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
    close(wake_);
  }
  int ClientFd() const { return clientFd_; }

  // Runs `fn` on the compositor's thread and waits for it; events it sends are flushed.
  void Post(std::function<void()> fn) {
    bool done = false;
    {
      std::lock_guard<std::mutex> l(lock_);
      posted_.push_back([&, fn] {
        fn();
        wl_display_flush_clients(display_);
        std::lock_guard<std::mutex> d(doneLock_);
        done = true;
      });
    }
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    WaitUntil([&] {
      std::lock_guard<std::mutex> d(doneLock_);
      return done;
    });
  }

  // The seat's pointer comes (on the compositor's thread).
  void GivePointer() {
    wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD);
  }
  size_t Devices() const { return latePointer_ ? 1 : 2; }

  // Resources the client made, on the compositor's thread.
  std::vector<wl_resource*> pointers, keyboards;
  wl_resource* surface = nullptr;
  wl_resource* seat = nullptr;
  size_t locks = 0;  // the pointer locks asked for on `surface`
  uint32_t serial = 1;

 private:
  static int RunPosted(int fd, uint32_t, void* data) {
    auto* c = static_cast<Compositor*>(data);
    uint64_t n;
    (void)!read(fd, &n, sizeof n);
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> l(c->lock_);
      work.swap(c->posted_);
    }
    for (auto& fn : work) fn();
    return 0;
  }

  static void BindCompositor(wl_client* client, void* data, uint32_t version, uint32_t id) {
    static const struct wl_compositor_interface impl = {
        [](wl_client* client, wl_resource* compositor, uint32_t id) {
          auto* c = static_cast<Compositor*>(wl_resource_get_user_data(compositor));
          // The client only makes the surface and destroys it.
          static const struct wl_surface_interface surfaceImpl = {
              [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
              nullptr,
              nullptr,
              nullptr,
              nullptr,
              nullptr,
              nullptr,
              nullptr,
              nullptr,
              nullptr,
              nullptr};
          c->surface = wl_resource_create(client, &wl_surface_interface, 1, id);
          wl_resource_set_implementation(c->surface, &surfaceImpl, c, nullptr);
        },
        nullptr};
    wl_resource* r = wl_resource_create(client, &wl_compositor_interface, 1, id);
    wl_resource_set_implementation(r, &impl, data, nullptr);
  }

  static void BindSeat(wl_client* client, void* data, uint32_t version, uint32_t id) {
    static const struct wl_seat_interface impl = {
        [](wl_client* client, wl_resource* seat, uint32_t id) {
          auto* c = static_cast<Compositor*>(wl_resource_get_user_data(seat));
          static const struct wl_pointer_interface pointerImpl = {
              nullptr, [](wl_client*, wl_resource* r) { wl_resource_destroy(r); }};
          wl_resource* p =
              wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(seat), id);
          wl_resource_set_implementation(p, &pointerImpl, c, Forget);
          c->pointers.push_back(p);
        },
        [](wl_client* client, wl_resource* seat, uint32_t id) {
          auto* c = static_cast<Compositor*>(wl_resource_get_user_data(seat));
          static const struct wl_keyboard_interface keyboardImpl = {
              [](wl_client*, wl_resource* r) { wl_resource_destroy(r); }};
          wl_resource* k =
              wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
          wl_resource_set_implementation(k, &keyboardImpl, c, Forget);
          c->keyboards.push_back(k);
        },
        nullptr, [](wl_client*, wl_resource* r) { wl_resource_destroy(r); }};
    wl_resource* r = wl_resource_create(client, &wl_seat_interface, version, id);
    wl_resource_set_implementation(r, &impl, data, nullptr);
    auto* c = static_cast<Compositor*>(data);
    c->seat = r;
    wl_seat_send_capabilities(r, c->latePointer_
                                     ? WL_SEAT_CAPABILITY_KEYBOARD
                                     : WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD);
  }

  static void Destroy(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

  // Relative pointers that send nothing.
  static void BindRelative(wl_client* client, void* data, uint32_t, uint32_t id) {
    static const struct zwp_relative_pointer_manager_v1_interface impl = {
        Destroy, [](wl_client* client, wl_resource* manager, uint32_t id, wl_resource*) {
          static const struct zwp_relative_pointer_v1_interface relativeImpl = {Destroy};
          wl_resource* r = wl_resource_create(client, &zwp_relative_pointer_v1_interface,
                                              wl_resource_get_version(manager), id);
          wl_resource_set_implementation(r, &relativeImpl, nullptr, nullptr);
        }};
    wl_resource* r = wl_resource_create(client, &zwp_relative_pointer_manager_v1_interface, 1, id);
    wl_resource_set_implementation(r, &impl, data, nullptr);
  }

  // Locks that are counted and granted; confinement is not offered.
  static void BindConstraints(wl_client* client, void* data, uint32_t, uint32_t id) {
    static const struct zwp_pointer_constraints_v1_interface impl = {
        Destroy,
        [](wl_client* client, wl_resource* constraints, uint32_t id, wl_resource* surface,
           wl_resource*, wl_resource*, uint32_t) {
          auto* c = static_cast<Compositor*>(wl_resource_get_user_data(constraints));
          static const struct zwp_locked_pointer_v1_interface lockedImpl = {Destroy, nullptr,
                                                                            nullptr};
          wl_resource* r = wl_resource_create(client, &zwp_locked_pointer_v1_interface,
                                              wl_resource_get_version(constraints), id);
          wl_resource_set_implementation(r, &lockedImpl, nullptr, nullptr);
          if (surface == c->surface) ++c->locks;
          zwp_locked_pointer_v1_send_locked(r);
        },
        nullptr};
    wl_resource* r = wl_resource_create(client, &zwp_pointer_constraints_v1_interface, 1, id);
    wl_resource_set_implementation(r, &impl, data, nullptr);
  }

  static void Forget(wl_resource* r) {
    auto* c = static_cast<Compositor*>(wl_resource_get_user_data(r));
    for (auto* list : {&c->pointers, &c->keyboards}) std::erase(*list, r);
  }

  const bool latePointer_;
  wl_display* display_;
  wl_event_source* source_ = nullptr;
  int wake_ = -1;
  int clientFd_ = -1;
  std::thread thread_;
  std::mutex lock_, doneLock_;
  std::vector<std::function<void()>> posted_;
};

// ---- The program's side: its connection and its main surface, as the framework gives them ----

std::vector<std::string> gNotices;
void Told(const char* line) {
  gNotices.emplace_back(line);
}

size_t NoticesWith(const std::string& what) {
  size_t n = 0;
  for (const std::string& line : gNotices) n += line.find(what) != std::string::npos;
  return n;
}

template <bool kLatePointer>
class WaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = wl_display_connect_to_fd(compositor.ClientFd());
    ASSERT_NE(client, nullptr);
    wl_registry* registry = wl_display_get_registry(client);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* r, uint32_t name, const char* interface, uint32_t) {
          if (std::strcmp(interface, wl_compositor_interface.name) == 0)
            *static_cast<wl_compositor**>(data) =
                static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 1));
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &listener, &compositorProxy);
    wl_display_roundtrip(client);
    ASSERT_NE(compositorProxy, nullptr);
    surface = wl_compositor_create_surface(compositorProxy);
    wl_display_roundtrip(client);
    wl_registry_destroy(registry);
    // Lines are told once a process; a handler is given those told before it.
    gNotices.clear();
    SetUserNoticeHandler(Told);
    SetWaylandWindow(client, surface);

    InitDInputModule();
    ASSERT_NE(DirectInputCreate, nullptr);
    control = GetProcAddressAs<TDInputTestControl>(DInputLib, DInputTestControlName)();
    IDirectInputA* di = nullptr;
    ASSERT_EQ(DirectInputCreate(nullptr, DIRECTINPUT_VERSION, &di, nullptr), DI_OK);
    dinput = di;
  }
  void TearDown() override {
    for (IDirectInputDeviceA* d : devices) d->Release();
    if (dinput) dinput->Release();
    if (control) {
      EXPECT_EQ(control->RawInputState(), 0) << "the reader outlived its devices";
    }
    SetPointerHoldWanted(false);
    SetWaylandWindow(nullptr, nullptr);
    SetUserNoticeHandler(nullptr);
    if (surface) wl_surface_destroy(surface);
    if (compositorProxy) wl_compositor_destroy(compositorProxy);
    if (client) wl_display_disconnect(client);
  }

  IDirectInputDeviceA* Open(const GUID& guid, const DIDATAFORMAT& format, DWORD level) {
    IDirectInputDeviceA* d = nullptr;
    EXPECT_EQ(dinput->CreateDevice(guid, &d, nullptr), DI_OK);
    devices.push_back(d);
    EXPECT_EQ(d->SetDataFormat(&format), DI_OK);
    EXPECT_EQ(d->SetCooperativeLevel(nullptr, level), DI_OK);
    EXPECT_EQ(d->Acquire(), DI_OK);
    EXPECT_EQ(control->RawInputState(), 1);
    // The reader's pointer and keyboard (one each, whatever the devices) are asked for as the
    // seat's capabilities come, after the reader's start: seen here once the compositor made them.
    EXPECT_TRUE(WaitUntil([&] {
      size_t made = 0;
      compositor.Post([&] { made = compositor.pointers.size() + compositor.keyboards.size(); });
      return made >= compositor.Devices();
    }));
    return d;
  }

  // Sends events from the compositor and waits until the reader has taken `events` of them.
  void Send(const std::function<void()>& events, uint64_t count) {
    const uint64_t before = control->RawInputEvents();
    compositor.Post(events);
    ASSERT_TRUE(WaitUntil([&] { return control->RawInputEvents() >= before + count; }));
  }

  Compositor compositor{kLatePointer};
  wl_display* client = nullptr;
  wl_compositor* compositorProxy = nullptr;
  wl_surface* surface = nullptr;
  const DInputTestControl* control = nullptr;
  IDirectInputA* dinput = nullptr;
  std::vector<IDirectInputDeviceA*> devices;
};
using DInputWaylandTest = WaylandTest<false>;
using DInputWaylandLatePointerTest = WaylandTest<true>;

TEST_F(DInputWaylandTest, WithoutPointerLockThePointersOwnMotionSteersAndTheUserIsToldOnce) {
  IDirectInputDeviceA* mouse =
      Open(GUID_SysMouse, c_dfDIMouse, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  EXPECT_EQ(NoticesWith("cannot hold the pointer"), 1u);
  for (const std::string& line : gNotices) {
    if (line.find("cannot hold the pointer") != std::string::npos) {
      EXPECT_NE(line.find("Control > Keyboard, or a joystick"), std::string::npos) << line;
    }
  }
  ASSERT_EQ(compositor.pointers.size(), 1u);
  wl_resource* pointer = compositor.pointers[0];

  // Motion over the window counts from where the pointer came in; fractions add up.
  Send(
      [&] {
        wl_pointer_send_enter(pointer, compositor.serial++, compositor.surface,
                              wl_fixed_from_int(10), wl_fixed_from_int(10));
        wl_pointer_send_motion(pointer, 1, wl_fixed_from_double(15.5), wl_fixed_from_int(8));
        wl_pointer_send_motion(pointer, 2, wl_fixed_from_double(20.5), wl_fixed_from_int(13));
        wl_pointer_send_button(pointer, compositor.serial++, 3, BTN_LEFT,
                               WL_POINTER_BUTTON_STATE_PRESSED);
        wl_pointer_send_axis_discrete(pointer, WL_POINTER_AXIS_VERTICAL_SCROLL, -1);
      },
      4);
  DIMOUSESTATE state{};
  ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 10);
  EXPECT_EQ(state.lY, 3);
  EXPECT_EQ(state.lZ, 120) << "a notch up";
  EXPECT_EQ(state.rgbButtons[0], 0x80);

  // The pointer gone from the window: no release will come for the button.
  Send([&] { wl_pointer_send_leave(pointer, compositor.serial++, compositor.surface); }, 0);
  WaitUntil([&] {
    mouse->GetDeviceState(sizeof state, &state);
    return state.rgbButtons[0] == 0;
  });
  EXPECT_EQ(state.rgbButtons[0], 0);

  // A second mouse says nothing again.
  Open(GUID_SysMouse, c_dfDIMouse, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  EXPECT_EQ(NoticesWith("cannot hold the pointer"), 1u);
}

TEST_F(DInputWaylandTest, KeysComeByScanCodeWithTheFocusAndGoWithIt) {
  IDirectInputDeviceA* keyboard =
      Open(GUID_SysKeyboard, c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  EXPECT_EQ(NoticesWith("a background keyboard is not possible on Wayland"), 1u);
  ASSERT_EQ(compositor.keyboards.size(), 1u);
  wl_resource* kb = compositor.keyboards[0];

  // The usual keymap, laid out by evdev's codes, as a compositor sends it.
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* map = xkb_keymap_new_from_names(xkb, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_NE(map, nullptr);
  char* text = xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1);
  const size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  ASSERT_EQ(write(fd, text, size), static_cast<ssize_t>(size));
  free(text);
  xkb_keymap_unref(map);
  xkb_context_unref(xkb);

  // A key already down as the focus comes, then one pressed with it.
  Send(
      [&] {
        wl_keyboard_send_keymap(kb, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                static_cast<uint32_t>(size));
        wl_array down;
        wl_array_init(&down);
        *static_cast<uint32_t*>(wl_array_add(&down, sizeof(uint32_t))) = KEY_DOWN;
        wl_keyboard_send_enter(kb, compositor.serial++, compositor.surface, &down);
        wl_array_release(&down);
        wl_keyboard_send_key(kb, compositor.serial++, 1, KEY_E, WL_KEYBOARD_KEY_STATE_PRESSED);
      },
      2);
  close(fd);
  BYTE keys[256] = {};
  ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(keys[DIK_DOWN], 0x80);
  EXPECT_EQ(keys[DIK_E], 0x80);
  EXPECT_EQ(keys[DIK_X], 0);

  // The focus goes: no release will come for the keys held.
  Send([&] { wl_keyboard_send_leave(kb, compositor.serial++, compositor.surface); }, 1);
  ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(keys[DIK_DOWN], 0);
  EXPECT_EQ(keys[DIK_E], 0);

  // Asked again: said once all the same.
  keyboard->Unacquire();
  EXPECT_EQ(keyboard->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
  EXPECT_EQ(NoticesWith("a background keyboard is not possible on Wayland"), 1u);
}

// The hold is wished for (the cursor hidden, the program in front) before the seat has a pointer,
// as on a desktop whose first input device comes after the program started.
TEST_F(DInputWaylandLatePointerTest, APointerThatComesLaterIsLocked) {
  SetPointerHoldWanted(true);
  Open(GUID_SysMouse, c_dfDIMouse, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  size_t locks = 0, pointers = 0;
  compositor.Post([&] { locks = compositor.locks; });
  EXPECT_EQ(locks, 0u) << "a lock without a pointer";

  compositor.Post([&] { compositor.GivePointer(); });
  EXPECT_TRUE(WaitUntil([&] {
    compositor.Post([&] {
      locks = compositor.locks;
      pointers = compositor.pointers.size();
    });
    return locks > 0;
  })) << "the pointer that came was not locked";
  EXPECT_EQ(locks, 1u);
  EXPECT_EQ(pointers, 1u);
}

}  // namespace
