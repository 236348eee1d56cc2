// Input for a KWin session through its fake-input protocol, for the native Wayland tests: KWin's
// virtual backend has no seat devices, and this protocol's motion is relative, as a mouse's is.
// It binds the protocol on WAYLAND_DISPLAY, asks to be let in, prints "ready" once the compositor
// answered, then takes commands on stdin, one a line, and answers each with "ok" or
// "error MESSAGE":
//   rel DX DY          relative pointer motion
//   key KEYCODE 1|0    an evdev key code pressed or released
//   button CODE 1|0    an evdev button code pressed or released
// KWin says nothing when it turns a request away: each command ends with a round trip, so that
// "ok" means KWin has taken it (and a protocol error ends this with "error").
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* fake = nullptr;
uint32_t fakeVersion = 0;

void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    // Keys came with version 4.
    fakeVersion = version < 4 ? version : 4;
    fake = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, fakeVersion));
  }
}

void GlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry = {Global, GlobalRemove};

bool Say(const char* line) {
  std::printf("%s\n", line);
  return std::fflush(stdout) == 0;
}

// An error said, and the connection closed.
int Fail(wl_display* display, const char* line) {
  Say(line);
  if (fake) org_kde_kwin_fake_input_destroy(fake);
  wl_display_disconnect(display);
  return 1;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    Say("error no Wayland display");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  if (wl_display_roundtrip(display) < 0 || !fake) {
    wl_registry_destroy(registry);
    return Fail(display, "error the compositor has no org_kde_kwin_fake_input");
  }
  wl_registry_destroy(registry);
  if (fakeVersion < 4)
    return Fail(display, "error org_kde_kwin_fake_input below version 4 has no keys");
  org_kde_kwin_fake_input_authenticate(fake, "kwin_input", "input for the desktop tests");
  if (wl_display_roundtrip(display) < 0)
    return Fail(display, "error the compositor ended the connection");
  Say("ready");

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    bool parsed = false;
    if (word == "rel") {
      double dx = 0, dy = 0;
      if ((parsed = static_cast<bool>(in >> dx >> dy)))
        org_kde_kwin_fake_input_pointer_motion(fake, wl_fixed_from_double(dx),
                                               wl_fixed_from_double(dy));
    } else if (word == "key" || word == "button") {
      unsigned code = 0;
      int down = 0;
      if ((parsed = static_cast<bool>(in >> code >> down))) {
        const uint32_t state = down != 0 ? 1 : 0;
        if (word == "key")
          org_kde_kwin_fake_input_keyboard_key(fake, code, state);
        else
          org_kde_kwin_fake_input_button(fake, code, state);
      }
    } else {
      Say(("error unknown command: " + line).c_str());
      continue;
    }
    if (!parsed) {
      Say(("error bad arguments: " + line).c_str());
    } else if (wl_display_roundtrip(display) < 0) {
      return Fail(display, "error the compositor ended the connection");
    } else {
      Say("ok");
    }
  }
  org_kde_kwin_fake_input_destroy(fake);
  wl_display_disconnect(display);
  return 0;
}
