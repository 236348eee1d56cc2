// The cost of one DirectDraw frame of the game window's FormPaint (clear, ball and bats into the
// back buffer, the copy into the window's image) at 453x271 and at 1920x1080, beside a memcpy of
// the back buffer's bytes in the same run; the wait for the blank is left out by driving the
// runtime's raster clock. Then the paced frame loop on the real clock (600 frames against the
// modelled refresh period), the start-up of a fresh process to its first DirectDraw frame, and
// the peak memory of that process after a few hundred frames.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. The start-up is
// measured on a copy of this program started with --startup, which does what Zabbo's main does.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Figures.h"
#include "display/DDraw.h"
#include "display/DDrawWrap.h"
#include "display/DXTimer.h"
#include "game/TyboDIU.h"
#include "platform/ddraw/DDrawTest.h"
#include "platform/vcl/AppObject.h"

extern char** environ;

namespace {

constexpr int kRefreshHz = 60;
constexpr int kPacedFrames = 600;
constexpr int kMemoryFrames = 120;

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// The game window in a game with the ball in play, active, its timer stopped: frames come only
// from here.
TTyboForm* MakeGame(int width, int height) {
  TTyboForm* f = New<TTyboForm>(nullptr);
  if (f->FFrameTimer) f->FFrameTimer->SetEnabled(false);
  f->SetClientWidth(width);
  f->SetClientHeight(height);
  Application->SetActive(true);
  if (f->FFrameTimer) f->FFrameTimer->SetEnabled(false);
  f->FAlone = false;
  f->FBallInPlay = true;
  f->FBallX = 0.4f;
  f->FBallY = 0.3f;
  f->FBatY[0] = 0.2f;
  f->FBatY[1] = 0.5f;
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Cost {
  int width, height;
  double frameUs, memcpyUs;
};

// Median of rounds of `n` repetitions each, in microseconds per repetition.
template <class F>
double Measure(int rounds, int n, F&& f) {
  std::vector<double> us;
  for (int r = 0; r < rounds; ++r) {
    const int64_t t0 = NowNs();
    for (int i = 0; i < n; ++i) f();
    us.push_back(static_cast<double>(NowNs() - t0) / 1000.0 / n);
  }
  return Median(us);
}

Cost FrameCost(int width, int height) {
  TTyboForm* f = MakeGame(width, height);
  Cost c{f->ClientWidth(), f->ClientHeight(), 0, 0};
  if (!f->FSurfacesReady) {
    std::fprintf(stderr, "no surfaces at %dx%d\n", width, height);
    std::exit(1);
  }
  const int n = width * height > 1'000'000 ? 20 : 500;
  for (int i = 0; i < 5; ++i) f->FormPaint(f);  // warm up
  c.frameUs = Measure(15, n, [&] { f->FormPaint(f); });

  const size_t bytes = static_cast<size_t>(f->FBackBuffer->FDesc.lPitch) * c.height;
  std::vector<unsigned char> from(bytes, 1), to(bytes, 2);
  c.memcpyUs = Measure(15, n, [&] {
    std::memcpy(to.data(), from.data(), bytes);
    asm volatile("" : : "r"(to.data()) : "memory");
  });
  f->Free();
  return c;
}

// The first DirectDraw frame of a process that starts as Zabbo does.
int StartupChild(int argc, char** argv) {
  InitDDrawModule();
  int frames = 0;
  {
    TApplication app(argc, argv);
    app.Initialize();
    app.CreateForm(TyboForm);
    TTyboForm* f = TyboForm;
    f->OnPaint = [&](TObject* sender) {
      f->FormPaint(sender);
      if (!(Application->Active() && f->FSurfacesReady)) return;  // "Pause"
      if (++frames == 1) std::printf("first_frame_ns=%lld\n", static_cast<long long>(NowNs()));
      if (frames == kMemoryFrames) {
        std::printf("peak_kb=%ld\n", PeakKb());
        std::fflush(stdout);
        Application->Terminate();
        return;
      }
      f->Invalidate();
    };
    app.Run();
  }
  FinalizeDDrawWrapModule();
  FinalizeDDrawModule();
  return frames >= kMemoryFrames ? 0 : 1;
}

struct Startup {
  double ms = -1;
  long peakKb = -1;
};

Startup MeasureStartup(const char* self) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char startup[] = "--startup";
  char* argv[] = {const_cast<char*>(self), startup, nullptr};
  pid_t pid = 0;
  const int64_t started = NowNs();
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) return {};
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  Startup s;
  long long first = 0;
  if (const char* p = std::strstr(text.c_str(), "first_frame_ns=");
      p && std::sscanf(p, "first_frame_ns=%lld", &first) == 1)
    s.ms = static_cast<double>(first - started) / 1e6;
  if (const char* p = std::strstr(text.c_str(), "peak_kb="))
    std::sscanf(p, "peak_kb=%ld", &s.peakKb);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (argc > 1 && std::strcmp(argv[1], "--startup") == 0) return StartupChild(argc, argv);

  InitDDrawModule();
  const DDrawTestControl* control = DDrawTestControlOf(DDrawLib);
  if (!DirectDrawCreate || !control) {
    std::fprintf(stderr, "the ddraw runtime was not found beside the benchmark\n");
    return 1;
  }
  std::vector<Startup> startups;
  for (int i = 0; i < 3; ++i) startups.push_back(MeasureStartup(argv[0]));

  std::vector<Cost> costs;
  double periodMs = 0, modelMs = 1000.0 / kRefreshHz;
  {
    TApplication app(argc, argv);
    control->SimulateDisplay(2560, 1440, 32, kRefreshHz);
    control->DriveClock(0);
    costs.push_back(FrameCost(453, 271));
    costs.push_back(FrameCost(1920, 1080));

    // The paced loop: each frame waits for the start of a blank on the real clock.
    control->UseRealClock();
    TTyboForm* f = MakeGame(453, 271);
    f->FormPaint(f);
    const int64_t t0 = NowNs();
    for (int i = 0; i < kPacedFrames; ++i) f->FormPaint(f);
    periodMs = static_cast<double>(NowNs() - t0) / 1e6 / kPacedFrames;
    f->Free();
    FreeDDraw();
  }
  FinalizeDDrawWrapModule();
  FinalizeDDrawModule();

  std::printf("One DirectDraw frame of FormPaint (wait for the blank left out), median us\n");
  std::printf("%-12s %12s %14s %8s\n", "client", "frame", "memcpy buffer", "ratio");
  for (const Cost& c : costs) {
    std::printf("%5dx%-6d %12.1f %14.1f %8.2f\n", c.width, c.height, c.frameUs, c.memcpyUs,
                c.frameUs / c.memcpyUs);
  }
  std::printf("\nPaced loop, %d frames: mean period %.4f ms, model %.4f ms\n", kPacedFrames,
              periodMs, modelMs);
  std::vector<double> startupMs;
  long peakKb = -1;
  std::printf("\nStart-up to the first DirectDraw frame, ms:");
  for (const Startup& s : startups) {
    if (s.ms >= 0) {
      std::printf(" %.1f", s.ms);
      startupMs.push_back(s.ms);
    } else {
      std::printf(" failed");
    }
    peakKb = std::max(peakKb, s.peakKb);
  }
  std::printf("\nPeak memory (VmHWM) after %d frames at 453x271: %ld kB\n\n", kMemoryFrames,
              peakKb);

  const Cost& big = costs.back();
  Goals goals;
  goals.AtMost("frame / memcpy at 1920x1080", Ratio(big.frameUs, big.memcpyUs), 3, 1, 1, 2);
  goals.AtMost("paced mean period off the model %", 100.0 * std::abs(periodMs - modelMs) / modelMs,
               0.1, kPacedFrames, kPacedFrames, 4);
  // A start-up that failed is a missing sample, not one left out.
  goals.AtMost("start-up to first frame ms", startupMs.empty() ? NoFigure : Median(startupMs), 500,
               startupMs.size(), startups.size(), 1);
  return goals.ExitStatus();
}
