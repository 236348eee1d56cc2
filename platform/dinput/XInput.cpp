#include "platform/dinput/XInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/dinput/WaylandInput.h"
#include "platform/win32/Locks.h"

namespace dinput {

namespace {

// Keys beyond the first block, where evdev and set 1 part ways.
constexpr std::pair<unsigned, BYTE> kExtendedKeys[] = {
    {86, DIK_OEM_102},       {87, DIK_F11},         {88, DIK_F12},           {89, DIK_ABNT_C1},
    {92, DIK_CONVERT},       {93, DIK_KANA},        {94, DIK_NOCONVERT},     {96, DIK_NUMPADENTER},
    {97, DIK_RCONTROL},      {98, DIK_DIVIDE},      {99, DIK_SYSRQ},         {100, DIK_RMENU},
    {102, DIK_HOME},         {103, DIK_UP},         {104, DIK_PRIOR},        {105, DIK_LEFT},
    {106, DIK_RIGHT},        {107, DIK_END},        {108, DIK_DOWN},         {109, DIK_NEXT},
    {110, DIK_INSERT},       {111, DIK_DELETE},     {113, DIK_MUTE},         {114, DIK_VOLUMEDOWN},
    {115, DIK_VOLUMEUP},     {116, DIK_POWER},      {117, DIK_NUMPADEQUALS}, {119, DIK_PAUSE},
    {121, DIK_NUMPADCOMMA},  {124, DIK_YEN},        {125, DIK_LWIN},         {126, DIK_RWIN},
    {127, DIK_APPS},         {140, DIK_CALCULATOR}, {142, DIK_SLEEP},        {143, DIK_WAKE},
    {155, DIK_MAIL},         {157, DIK_MYCOMPUTER}, {158, DIK_WEBBACK},      {159, DIK_WEBFORWARD},
    {163, DIK_NEXTTRACK},    {164, DIK_PLAYPAUSE},  {165, DIK_PREVTRACK},    {166, DIK_MEDIASTOP},
    {172, DIK_WEBHOME},      {173, DIK_WEBREFRESH}, {183, DIK_F13},          {184, DIK_F14},
    {185, DIK_F15},          {217, DIK_WEBSEARCH},  {226, DIK_MEDIASELECT},  {128, DIK_WEBSTOP},
    {156, DIK_WEBFAVORITES},
};

// Where each key sits on a US keyboard, by the symbol on its first level: the evdev code of that
// place. For keymaps that are not laid out by evdev's codes (a virtual keyboard's own), the symbol
// is all that tells which key was meant.
constexpr std::pair<KeySym, unsigned> kKeysOfSymbols[] = {
    {XK_Escape, 1},     {XK_minus, 12},       {XK_equal, 13},        {XK_BackSpace, 14},
    {XK_Tab, 15},       {XK_bracketleft, 26}, {XK_bracketright, 27}, {XK_Return, 28},
    {XK_Control_L, 29}, {XK_semicolon, 39},   {XK_apostrophe, 40},   {XK_grave, 41},
    {XK_Shift_L, 42},   {XK_backslash, 43},   {XK_comma, 51},        {XK_period, 52},
    {XK_slash, 53},     {XK_Shift_R, 54},     {XK_KP_Multiply, 55},  {XK_Alt_L, 56},
    {XK_space, 57},     {XK_Caps_Lock, 58},   {XK_Num_Lock, 69},     {XK_Scroll_Lock, 70},
    {XK_KP_7, 71},      {XK_KP_Home, 71},     {XK_KP_8, 72},         {XK_KP_Up, 72},
    {XK_KP_9, 73},      {XK_KP_Prior, 73},    {XK_KP_Subtract, 74},  {XK_KP_4, 75},
    {XK_KP_Left, 75},   {XK_KP_5, 76},        {XK_KP_Begin, 76},     {XK_KP_6, 77},
    {XK_KP_Right, 77},  {XK_KP_Add, 78},      {XK_KP_1, 79},         {XK_KP_End, 79},
    {XK_KP_2, 80},      {XK_KP_Down, 80},     {XK_KP_3, 81},         {XK_KP_Next, 81},
    {XK_KP_0, 82},      {XK_KP_Insert, 82},   {XK_KP_Decimal, 83},   {XK_KP_Delete, 83},
    {XK_F11, 87},       {XK_F12, 88},         {XK_KP_Enter, 96},     {XK_Control_R, 97},
    {XK_KP_Divide, 98}, {XK_Print, 99},       {XK_Alt_R, 100},       {XK_Home, 102},
    {XK_Up, 103},       {XK_Prior, 104},      {XK_Left, 105},        {XK_Right, 106},
    {XK_End, 107},      {XK_Down, 108},       {XK_Next, 109},        {XK_Insert, 110},
    {XK_Delete, 111},   {XK_Pause, 119},      {XK_Super_L, 125},     {XK_Super_R, 126},
    {XK_Menu, 127},
};
constexpr char kLetterRows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr unsigned kLetterRowStart[] = {16, 30, 44};

}  // namespace

unsigned EvdevOfKeysym(uint32_t sym) {
  if (sym >= XK_A && sym <= XK_Z) sym += XK_a - XK_A;
  for (int row = 0; row < 3; ++row)
    for (unsigned i = 0; kLetterRows[row][i]; ++i)
      if (sym == static_cast<uint32_t>(kLetterRows[row][i])) return kLetterRowStart[row] + i;
  if (sym >= XK_1 && sym <= XK_9) return static_cast<unsigned>(sym - XK_1) + 2;
  if (sym == XK_0) return 11;
  if (sym >= XK_F1 && sym <= XK_F10) return static_cast<unsigned>(sym - XK_F1) + 59;
  for (const auto& [s, code] : kKeysOfSymbols)
    if (s == sym) return code;
  return 0;
}

namespace {

using KeyTable = std::array<BYTE, 256>;  // the DIK_ code of each X key code

// A keymap laid out by evdev's codes names its keys by their places (<ESC> at 9, <AC01> at 38,
// <UP> at 111): a key is then its place, whatever its symbols, as a scan code is.
bool LaidOutByEvdev(const XkbDescRec* xkb) {
  if (!xkb->names || !xkb->names->keys) return true;
  const auto named = [&](int code, const char* name) {
    if (code < xkb->min_key_code || code > xkb->max_key_code) return false;
    return std::strncmp(xkb->names->keys[code].name, name, XkbKeyNameLength) == 0;
  };
  return named(9, "ESC") && named(38, "AC01") && named(111, "UP");
}

KeyTable ReadKeyTable(Display* d, bool xkb, int device) {
  KeyTable table{};
  for (unsigned code = 8; code < 256; ++code) table[code] = DikOfEvdev(code - 8);
  if (!xkb) return table;
  XkbDescPtr map = XkbGetMap(d, XkbKeySymsMask, static_cast<unsigned>(device));
  if (!map) return table;
  if (XkbGetNames(d, XkbKeyNamesMask, map) == Success && !LaidOutByEvdev(map)) {
    for (int code = map->min_key_code; code <= map->max_key_code && code < 256; ++code) {
      const KeySym sym = XkbKeyNumSyms(map, code) > 0 ? XkbKeySymEntry(map, code, 0, 0) : 0;
      const unsigned place = sym ? EvdevOfKeysym(sym) : 0;
      table[code] = place ? DikOfEvdev(place) : 0;
    }
  }
  XkbFreeKeyboard(map, 0, True);
  return table;
}

// The key tables of the keyboards that keys come from, by device: each keyboard has a keymap of
// its own (a virtual keyboard brings one, the X test keyboard has the server's), read when its
// first key comes and again after it changed. Each key code held down keeps the DIK_ code its
// press was given, so that its release lets go of the same key whatever the keymap is by then.
class KeyTables {
 public:
  KeyTables(Display* d, bool xkb) : d_(d), xkb_(xkb) {}

  BYTE Press(int device, int code) { return held_[code] = Of(device)[code]; }
  BYTE Release(int device, int code) {
    const BYTE dik = held_[code] ? held_[code] : Of(device)[code];
    held_[code] = 0;
    return dik;
  }
  // The device's keymap changed.
  void Changed(int device) { tables_.erase(device); }

 private:
  const KeyTable& Of(int device) {
    auto it = tables_.find(device);
    if (it != tables_.end()) return it->second;
    if (xkb_) {
      const unsigned changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(d_, static_cast<unsigned>(device), changes, changes);
    }
    return tables_[device] = ReadKeyTable(d_, xkb_, device);
  }

  Display* d_;
  bool xkb_;
  std::map<int, KeyTable> tables_;
  std::array<BYTE, 256> held_{};
};

// Xlib's handler of a broken connection ends the program itself (exit from whatever thread met
// the break) before a display's own exit handler is asked. For the readers' displays it returns,
// so that their exit handlers end only the reading: an exit from the reader's thread would run the
// program's exit handlers there, waiting for the reader that runs them. Other displays keep the
// handler they had.
win32::Mutex gReaderDisplaysLock;
std::set<Display*> gReaderDisplays ZB_GUARDED_BY(gReaderDisplaysLock);
XIOErrorHandler gOtherIOErrors = nullptr;

int OnIOError(Display* d) {
  {
    win32::LockGuard l(gReaderDisplaysLock);
    if (gReaderDisplays.count(d)) return 0;
  }
  return gOtherIOErrors ? gOtherIOErrors(d) : 0;
}

void HandleReaderIOErrors() {
  static std::once_flag once;
  std::call_once(once, [] { gOtherIOErrors = XSetIOErrorHandler(OnIOError); });
}

class Reader {
 public:
  std::shared_ptr<RawInput> Hold() {
    win32::LockGuard l(lock_);
    if (auto held = current_.lock()) return held;
    Stop();
    HandleReaderIOErrors();  // before the reader's thread opens its display
    auto input = std::shared_ptr<RawInput>(new RawInput, [this](RawInput* r) {
      // The last holder let go: the thread ends before its state goes.
      win32::LockGuard l(lock_);
      if (input_ == r) Stop();
      delete r;
    });
    input_ = input.get();
    current_ = input;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread(&Reader::Run, input_, wake_);
    return input;
  }
  int State() {
    win32::LockGuard l(lock_);
    return input_ ? input_->state.load() : 0;
  }
  uint64_t Events() {
    win32::LockGuard l(lock_);
    return input_ ? input_->events.load() : 0;
  }
  ~Reader() {
    win32::LockGuard l(lock_);
    Stop();
  }

 private:
  void Stop() ZB_REQUIRES(lock_) {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    // The program may end from the reader itself (another library's exit): it cannot wait for
    // itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
    close(wake_);
    wake_ = -1;
    input_ = nullptr;
  }

  static void Run(RawInput* in, int wake) {
    Display* d = XOpenDisplay(nullptr);
    // A server that goes away ends the reading, not the program (Xlib's default is exit).
    bool broken = false;
    if (d) {
      {
        win32::LockGuard l(gReaderDisplaysLock);
        gReaderDisplays.insert(d);
      }
      XSetIOErrorExitHandler(
          d, [](Display*, void* flag) { *static_cast<bool*>(flag) = true; }, &broken);
    }
    // Once closed, its address may be another display's.
    auto close = [&] {
      XCloseDisplay(d);
      win32::LockGuard l(gReaderDisplaysLock);
      gReaderDisplays.erase(d);
    };
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    if (!d || !XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
      in->state = -1;
      if (d) close();
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    // Keymaps may change under us (a virtual keyboard brings its own): the server reports a
    // change before the keys typed with it.
    int xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    const bool xkb = XkbQueryExtension(d, nullptr, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor);
    KeyTables keys(d, xkb);
    XSync(d, False);
    in->state = 1;

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake, POLLIN, 0}};
    while (!broken) {
      while (!broken && XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (xkb && ev.type == xkbEvent) {
          keys.Changed(static_cast<int>(reinterpret_cast<XkbAnyEvent*>(&ev)->device));
          continue;
        }
        if (ev.type != GenericEvent || ev.xcookie.extension != opcode) continue;
        if (!XGetEventData(d, &ev.xcookie)) continue;
        Take(in, keys, ev.xcookie.evtype, static_cast<XIRawEvent*>(ev.xcookie.data));
        XFreeEventData(d, &ev.xcookie);
      }
      if (broken) break;
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) break;
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        broken = true;
        break;
      }
    }
    // A broken connection is left as it is: closing it would only report the break again. The
    // keys and buttons it held are up from now on.
    if (broken) {
      in->state = -1;
      for (auto& k : in->keys) k = 0;
      in->buttons = 0;
      return;
    }
    close();
  }

  static void Take(RawInput* in, KeyTables& keys, int type, const XIRawEvent* raw) {
    switch (type) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease: {
        if (raw->detail < 8 || raw->detail > 255) return;
        const bool press = type == XI_RawKeyPress;
        const BYTE dik = press ? keys.Press(raw->sourceid, raw->detail)
                               : keys.Release(raw->sourceid, raw->detail);
        if (dik) in->keys[dik] = press ? 0x80 : 0;
        break;
      }
      case XI_RawButtonPress:
      case XI_RawButtonRelease: {
        const bool down = type == XI_RawButtonPress;
        int button = -1;
        switch (raw->detail) {
          case 1:
            button = 0;
            break;
          case 3:
            button = 1;
            break;
          case 2:
            button = 2;
            break;
          case 8:
            button = 3;
            break;
          case 9:
            button = 4;
            break;
          case 4:
          case 5:
            // The wheel: one notch is 120, as the wheel's unit goes.
            if (down) in->wheel += raw->detail == 4 ? 120 : -120;
            break;
        }
        if (button >= 0) {
          if (down) {
            in->buttons.fetch_or(1u << button);
          } else {
            in->buttons.fetch_and(~(1u << button));
          }
        }
        break;
      }
      case XI_RawMotion: {
        const double* v = raw->raw_values;
        for (int i = 0; i < raw->valuators.mask_len * 8 && i < 2; ++i) {
          if (!XIMaskIsSet(raw->valuators.mask, i)) continue;
          const auto step = static_cast<int64_t>(*v++);
          (i == 0 ? in->x : in->y) += step;
        }
        break;
      }
      default:
        return;
    }
    in->events.fetch_add(1);
  }

  win32::Mutex lock_;
  std::weak_ptr<RawInput> current_ ZB_GUARDED_BY(lock_);
  RawInput* input_ ZB_GUARDED_BY(lock_) = nullptr;
  std::thread thread_ ZB_GUARDED_BY(lock_);
  int wake_ ZB_GUARDED_BY(lock_) = -1;
};

Reader& TheReader() {
  static Reader r;
  return r;
}

DWORD KeyboardType() {
  return DIDEVTYPE_KEYBOARD | (DIDEVTYPEKEYBOARD_PCENH << 8);
}

void Describe(DIDEVICEINSTANCEA& i, const GUID& guid, DWORD type, const char* name) {
  i.dwSize = sizeof i;
  i.guidInstance = guid;
  i.guidProduct = guid;
  i.dwDevType = type;
  std::strncpy(i.tszInstanceName, name, sizeof i.tszInstanceName - 1);
  std::strncpy(i.tszProductName, name, sizeof i.tszProductName - 1);
}

// The window's Wayland seat where the program's windows are Wayland surfaces, else the X server.
std::shared_ptr<RawInput> HoldInput() {
  if (auto wayland = HoldWaylandInput()) return wayland;
  return HoldRawInput();
}

class Keyboard final : public Device {
 public:
  Keyboard() : input_(HoldInput()) {
    for (unsigned code = 1; code < 256; ++code) {
      const BYTE dik = DikOfEvdev(code);
      if (!dik) continue;
      DeviceObject o{GUID_Key, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(dik), 0, "Key", dik};
      o.name = "Key " + std::to_string(dik);
      objects_.push_back(o);
    }
    caps_.dwSize = sizeof caps_;
    caps_.dwDevType = KeyboardType();
    caps_.dwButtons = static_cast<DWORD>(objects_.size());
    Describe(instance_, GUID_SysKeyboard, caps_.dwDevType, "Keyboard");
  }

 protected:
  bool SupportsExclusive(DWORD focus) const override { return focus == DISCL_FOREGROUND; }
  void OnCooperativeLevel(DWORD flags) override {
    if ((flags & DISCL_BACKGROUND) && input_->keysNeedFocus)
      TellUserOnce(
          "a background keyboard is not possible on Wayland: keys reach the program only while "
          "one of its windows has the focus.");
  }
  HRESULT Read(std::vector<LONG>& values) override {
    for (size_t i = 0; i < objects_.size(); ++i) values[i] = input_->keys[objects_[i].code];
    return DI_OK;
  }

 private:
  std::shared_ptr<RawInput> input_;
};

class Mouse final : public Device {
 public:
  Mouse() : input_(HoldInput()) {
    objects_.push_back({GUID_XAxis, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(0), 0, "X-axis", 0});
    objects_.push_back({GUID_YAxis, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(1), 0, "Y-axis", 1});
    objects_.push_back({GUID_ZAxis, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(2), 0, "Wheel", 2});
    for (int b = 0; b < 5; ++b)
      objects_.push_back({GUID_Button, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(b), 0,
                          "Button " + std::to_string(b), 3 + b});
    caps_.dwSize = sizeof caps_;
    caps_.dwDevType = DIDEVTYPE_MOUSE | (DIDEVTYPEMOUSE_TRADITIONAL << 8);
    caps_.dwAxes = 3;
    caps_.dwButtons = 5;
    Describe(instance_, GUID_SysMouse, caps_.dwDevType, "Mouse");
  }

 protected:
  bool SupportsExclusive(DWORD focus) const override { return focus == DISCL_FOREGROUND; }
  HRESULT OnAcquire(bool) override {
    // Motion counts from the acquisition on.
    last_ = {input_->x.load(), input_->y.load(), input_->wheel.load()};
    return DI_OK;
  }
  HRESULT Read(std::vector<LONG>& values) override {
    const std::array<int64_t, 3> now = {input_->x.load(), input_->y.load(), input_->wheel.load()};
    for (int a = 0; a < 3; ++a) {
      values[a] = static_cast<LONG>(now[a] - last_[a]);
    }
    last_ = now;
    const uint32_t b = input_->buttons.load();
    for (int i = 0; i < 5; ++i) values[3 + i] = (b >> i) & 1 ? 0x80 : 0;
    return DI_OK;
  }

 private:
  std::shared_ptr<RawInput> input_;
  std::array<int64_t, 3> last_{};
};

}  // namespace

BYTE DikOfEvdev(unsigned code) {
  // Up to the keypad's full stop, evdev numbers the keys as set 1 does.
  if (code >= 1 && code <= 83) return static_cast<BYTE>(code);
  for (const auto& [evdev, dik] : kExtendedKeys)
    if (evdev == code) return dik;
  return 0;
}

std::shared_ptr<RawInput> HoldRawInput() {
  return TheReader().Hold();
}

Device* CreateKeyboard() {
  return new Keyboard;
}
Device* CreateMouse() {
  return new Mouse;
}

int RawInputState() {
  return TheReader().State();
}
uint64_t RawInputEvents() {
  return TheReader().Events();
}

}  // namespace dinput
