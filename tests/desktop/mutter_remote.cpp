// Input for a mutter session through its remote-desktop interface, for the native Wayland tests.
// mutter ends a remote-desktop session with the connection that made it, so this stays: it makes
// one, starts it, prints "ready", then takes commands on stdin, one a line, and answers each with
// "ok" or "error MESSAGE":
//   rel DX DY          relative pointer motion
//   key KEYCODE 1|0    an evdev key code pressed or released
//   button CODE 1|0    an evdev button code pressed or released
// It stops the session and ends at the end of its input.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr const char* kBusName = "org.gnome.Mutter.RemoteDesktop";

bool Call(GDBusConnection* bus, const char* path, const char* iface, const char* method,
          GVariant* args, GVariant** reply = nullptr) {
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(bus, kBusName, path, iface, method, args, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!result) {
    std::printf("error %s.%s: %s\n", iface, method, error ? error->message : "?");
    std::fflush(stdout);
    if (error) g_error_free(error);
    return false;
  }
  if (reply) {
    *reply = result;
  } else {
    g_variant_unref(result);
  }
  return true;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::printf("error no session bus: %s\n", error ? error->message : "?");
    return 1;
  }
  GVariant* reply = nullptr;
  if (!Call(bus, "/org/gnome/Mutter/RemoteDesktop", kBusName, "CreateSession", nullptr, &reply))
    return 1;
  const gchar* p = nullptr;
  g_variant_get(reply, "(&o)", &p);
  const std::string session = p;
  g_variant_unref(reply);
  const char* iface = "org.gnome.Mutter.RemoteDesktop.Session";
  if (!Call(bus, session.c_str(), iface, "Start", nullptr)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    bool done = false;
    if (word == "rel") {
      double dx = 0, dy = 0;
      if (in >> dx >> dy)
        done = Call(bus, session.c_str(), iface, "NotifyPointerMotionRelative",
                    g_variant_new("(dd)", dx, dy));
    } else if (word == "key" || word == "button") {
      unsigned code = 0;
      int down = 0;
      if (in >> code >> down) {
        done = word == "key" ? Call(bus, session.c_str(), iface, "NotifyKeyboardKeycode",
                                    g_variant_new("(ub)", code, down != 0))
                             : Call(bus, session.c_str(), iface, "NotifyPointerButton",
                                    g_variant_new("(ib)", static_cast<gint32>(code), down != 0));
      }
    } else {
      std::printf("error unknown command: %s\n", line.c_str());
      std::fflush(stdout);
      continue;
    }
    if (done)
      std::printf("ok\n");
    else if (!in)
      std::printf("error bad arguments: %s\n", line.c_str());
    std::fflush(stdout);
  }
  Call(bus, session.c_str(), iface, "Stop", nullptr);
  g_object_unref(bus);
  return 0;
}
