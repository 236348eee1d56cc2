#include "platform/dplay/Settings.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace dplay {
namespace {

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::string>& Overrides() {
  static auto* m = new std::map<std::string, std::string>;
  return *m;
}

}  // namespace

namespace {

std::string OverrideText(const char* name) {
  std::lock_guard<std::mutex> g(Lock());
  auto it = Overrides().find(name);
  return it != Overrides().end() ? it->second : std::string();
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
  static auto* told = new std::set<std::string>;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!told->insert(line).second) return;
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
  std::lock_guard<std::mutex> g(Lock());
  if (value)
    Overrides()[name] = value;
  else
    Overrides().erase(name);
}

}  // namespace dplay
