#include "platform/dplay/Settings.h"

#include <cstdlib>
#include <map>
#include <mutex>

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

std::string SettingText(const char* name) {
  {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Overrides().find(name);
    if (it != Overrides().end() && !it->second.empty()) return it->second;
  }
  const char* env = std::getenv(name);
  return env ? std::string(env) : std::string();
}

namespace {

// A whole decimal number in [lo, hi]; anything else keeps the default.
uint32_t Read(const char* name, uint32_t fallback, uint32_t lo, uint32_t hi) {
  const std::string text = SettingText(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (!end || *end || end == text.c_str() || v < lo || v > hi) return fallback;
  return static_cast<uint32_t>(v);
}

}  // namespace

Settings Settings::Current() {
  Settings s;
  s.port = static_cast<uint16_t>(Read("DPLAY_PORT", s.port, 1, 65535));
  s.portCount = static_cast<uint16_t>(Read("DPLAY_PORT_COUNT", s.portCount, 1, 64));
  if (s.port + s.portCount - 1 > 65535) s.portCount = static_cast<uint16_t>(65536 - s.port);
  s.timeoutMs = Read("DPLAY_TIMEOUT_MS", s.timeoutMs, 0, 600000);
  s.keepaliveMs = Read("DPLAY_KEEPALIVE_MS", s.keepaliveMs, 100, 600000);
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
