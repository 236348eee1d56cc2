// The random generator and the command line.
#include "platform/vcl/System.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

#include "platform/vcl/VclInternal.h"
#include "platform/win32/Locks.h"

uint32_t RandSeed = 0;
int ExitCode = 0;

namespace {

// One step of a 32-bit linear congruential generator (the multiplier and increment of the
// classic Numerical Recipes generator): cheap, full period, and replayable from RandSeed.
uint32_t NextRandom() {
  RandSeed = RandSeed * 1664525u + 1013904223u;
  return RandSeed;
}

win32::Mutex gExitProcsMutex;
std::vector<std::function<void()>> gExitProcs ZB_GUARDED_BY(gExitProcsMutex);

win32::Mutex gCommandLineMutex;
std::vector<std::string> gArgs ZB_GUARDED_BY(gCommandLineMutex);

std::string SelfExecutable() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return std::string();
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace

void Randomize() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  RandSeed = static_cast<uint32_t>(ns) ^ static_cast<uint32_t>(static_cast<uint64_t>(ns) >> 32);
}

int Random(int range) {
  if (range <= 0) return 0;
  // The high bits of an LCG are the good ones: scale the whole 32-bit value into the range.
  return static_cast<int>((static_cast<uint64_t>(NextRandom()) * static_cast<uint64_t>(range)) >>
                          32);
}

double RandomFloat() {
  return static_cast<double>(NextRandom()) / 4294967296.0;
}

void SetCommandLine(int argc, char** argv) {
  win32::LockGuard lock(gCommandLineMutex);
  gArgs.clear();
  for (int i = 0; i < argc && argv && argv[i]; ++i) gArgs.emplace_back(argv[i]);
}

int ParamCount() {
  win32::LockGuard lock(gCommandLineMutex);
  return gArgs.empty() ? 0 : static_cast<int>(gArgs.size()) - 1;
}

std::string ParamStr(int index) {
  if (index == 0) {
    // The full path, whatever the program was started as.
    std::string self = SelfExecutable();
    if (!self.empty()) return self;
  }
  win32::LockGuard lock(gCommandLineMutex);
  if (index < 0 || static_cast<size_t>(index) >= gArgs.size()) return std::string();
  return gArgs[static_cast<size_t>(index)];
}

void AddExitProc(std::function<void()> proc) {
  win32::LockGuard lock(gExitProcsMutex);
  gExitProcs.push_back(std::move(proc));
}

void RunExitProcs() {
  std::vector<std::function<void()>> procs;
  {
    win32::LockGuard lock(gExitProcsMutex);
    procs.swap(gExitProcs);  // once: a second way out finds none left
  }
  // The program ends anyway: a step that fails is told, and the others still run.
  for (auto& proc : procs) {
    try {
      proc();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: a step of the program's end failed: %s\n",
                   vcl_internal::ProgramName(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: a step of the program's end failed.\n",
                   vcl_internal::ProgramName());
    }
  }
}
