// The runtime's settings (Settings.h): read from the test controls or the environment, checked.
#include "platform/dplay/Settings.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/win32/Locks.h"

namespace dplay {
namespace {

// The test controls' values, and the bad settings a user was told of.
struct Shared {
  win32::Mutex m;
  std::map<std::string, std::string> overrides ZB_GUARDED_BY(m);
  std::set<std::string> told ZB_GUARDED_BY(m);
};
Shared& TheShared() {
  static auto* s = new Shared;
  return *s;
}

}  // namespace

namespace {

std::string OverrideText(const char* name) {
  Shared& s = TheShared();
  win32::LockGuard g(s.m);
  auto it = s.overrides.find(name);
  return it != s.overrides.end() ? it->second : std::string();
}

}  // namespace

std::string SettingText(const char* name) {
  if (std::string text = OverrideText(name); !text.empty()) return text;
  const char* env = std::getenv(name);
  return env ? std::string(env) : std::string();
}

namespace {

// Every object reads the settings; a user is told of a bad one once, not once per object.
void Refuse(const std::string& line) {
  {
    Shared& s = TheShared();
    win32::LockGuard g(s.m);
    if (!s.told.insert(line).second) return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A whole decimal number in [lo, hi]; anything else is refused aloud and keeps the default.
uint32_t Read(const char* name, uint32_t fallback, uint32_t lo, uint32_t hi, const char* what) {
  const std::string text = SettingText(name);
  if (text.empty()) return fallback;
  const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long long v =
      digits && text.size() <= 12 ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || text.size() > 12 || v < lo || v > hi) {
    Refuse(std::string(name) + "=" + text + " is not " + what + "; using " +
           std::to_string(fallback));
    return fallback;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

Settings Settings::Current() {
  Settings s;
  s.port = static_cast<uint16_t>(Read("DPLAY_PORT", s.port, 1, 65535, "a port number"));
  s.portCount = static_cast<uint16_t>(
      Read("DPLAY_PORT_COUNT", s.portCount, 1, 64, "a number of ports from 1 to 64"));
  if (s.port + s.portCount - 1 > 65535) s.portCount = static_cast<uint16_t>(65536 - s.port);
  // Below 5 ms a search's rounds (a fifth of it each) would be 0 ms apart, and never run.
  s.timeoutMs = Read("DPLAY_TIMEOUT_MS", s.timeoutMs, MinTimeoutMs, 600000,
                     "a time in milliseconds from 5 to 600000");
  s.keepaliveMs = Read("DPLAY_KEEPALIVE_MS", s.keepaliveMs, 100, 600000,
                       "a time in milliseconds from 100 to 600000");
  // Only the test controls turn sealing off: in anyone's environment it would open the session
  // to every stranger without a word.
  s.unsealed = OverrideText("DPLAY_UNSEALED") == "1";
  return s;
}

void SetSettingOverride(const char* name, const char* value) {
  if (!name) return;
  Shared& s = TheShared();
  win32::LockGuard g(s.m);
  if (value)
    s.overrides[name] = value;
  else
    s.overrides.erase(name);
}

}  // namespace dplay
