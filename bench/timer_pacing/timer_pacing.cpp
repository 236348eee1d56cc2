// Pacing of the frame timer: a 10 ms TDXTimer whose handler runs on the main thread (through a
// real message loop), beside a QTimer with Qt::PreciseTimer at 10 ms and a bare
// clock_nanosleep(TIMER_ABSTIME) loop, one after the other in the same run. For each: every
// tick's lateness against its ideal grid point, and the ticks counted in 10 s. Then the cost of
// the Synchronize hand-over from the timer thread to the main thread.
#include <time.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "display/DXTimer.h"
#include "platform/clock/ClockSync.h"
#include "platform/vcl/AppObject.h"
#include "platform/vcl/Classes.h"
#include "platform/winmm/MMSystem.h"

namespace {

constexpr int64_t kPeriodNs = 10'000'000;
constexpr DWORD kPeriodMs = 10;
constexpr int64_t kWindowNs = 10'000'000'000;  // the 10 s in which ticks are counted
// Each pacer runs a little past the window so that at least 1000 ticks are taken.
constexpr int64_t kRunNs = kWindowNs + 20 * kPeriodNs;
constexpr int kRoundTrips = 2000;

struct Spread {
  double p50 = 0, p99 = 0, max = 0;
};

Spread Percentiles(std::vector<int64_t> v, double unit) {
  Spread f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    const auto i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return static_cast<double>(v[std::min(i, v.size() - 1)]) / unit;
  };
  f.p50 = at(0.50);
  f.p99 = at(0.99);
  f.max = static_cast<double>(v.back()) / unit;
  return f;
}

// Tick k (from 1) is due at start + k periods. The 10 s window is placed half a period off the
// grid, (start + period/2, start + 10 s + period/2], so that jitter does not move a tick across
// its edge while a drift of one tick does.
struct Pacer {
  std::string name;
  int64_t start = 0;
  std::vector<int64_t> tickAt;  // monotonic ns of each tick, as the handler saw it

  std::vector<int64_t> Lateness() const {
    std::vector<int64_t> late;
    for (size_t k = 0; k < tickAt.size(); ++k)
      late.push_back(tickAt[k] - (start + static_cast<int64_t>(k + 1) * kPeriodNs));
    return late;
  }
  int InWindow() const {
    int n = 0;
    for (int64_t t : tickAt)
      if (t > start + kPeriodNs / 2 && t <= start + kWindowNs + kPeriodNs / 2) ++n;
    return n;
  }
};

void PumpUntil(const std::function<bool()>& done) {
  while (!done()) Application->HandleMessage();
}

Pacer RunDXTimer(std::vector<int64_t>& handOver) {
  Pacer p;
  p.name = "TDXTimer (OnTimer, main thread)";
  p.tickAt.reserve(2000);
  handOver.reserve(2000);
  std::atomic<int64_t> syncFrom{0};
  TDXTimer* timer = New<TDXTimer>(Application);
  timer->SetEnabled(false);
  timer->SetInterval(kPeriodMs);
  // OnAsyncTimer runs on the timer thread just before the hand-over to the main thread.
  timer->SetOnAsyncTimer([&](TObject*) { syncFrom.store(NowNs(), std::memory_order_relaxed); });
  timer->SetOnTimer([&](TObject*) {
    const int64_t now = NowNs();
    p.tickAt.push_back(now);
    handOver.push_back(now - syncFrom.load(std::memory_order_relaxed));
  });
  timer->SetEnabled(true);
  // The schedule's grid: the clock's millisecond boundaries from the reading Reset took.
  const DWORD first = timer->NextTime();
  p.start = timeDeadlineNs(first - kPeriodMs, 0) - timeOffsetNs();
  PumpUntil([&] { return NowNs() >= p.start + kRunNs; });
  FreeAndNil(timer);
  return p;
}

Pacer RunQTimer() {
  Pacer p;
  p.name = "QTimer (PreciseTimer)";
  p.tickAt.reserve(2000);
  QTimer qt;
  qt.setTimerType(Qt::PreciseTimer);
  qt.setInterval(static_cast<int>(kPeriodMs));
  QObject::connect(&qt, &QTimer::timeout, [&] { p.tickAt.push_back(NowNs()); });
  p.start = NowNs();
  qt.start();
  PumpUntil([&] { return NowNs() >= p.start + kRunNs; });
  qt.stop();
  return p;
}

Pacer RunBareLoop() {
  Pacer p;
  p.name = "clock_nanosleep(TIMER_ABSTIME)";
  p.tickAt.reserve(2000);
  std::thread([&] {
    p.start = NowNs();
    for (int64_t k = 1; k * kPeriodNs <= kRunNs; ++k) {
      const int64_t due = p.start + k * kPeriodNs;
      timespec ts{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
      }
      p.tickAt.push_back(NowNs());
    }
  }).join();
  return p;
}

// A Synchronize of an empty method, and back, from a thread that sleeps 1 ms between calls (so
// that the main thread is asleep too, as between timer ticks).
class RoundTrips : public TThread {
 public:
  std::vector<int64_t> ns;

 protected:
  void Execute() override {
    ns.reserve(kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const int64_t t0 = NowNs();
      Synchronize([] {});
      ns.push_back(NowNs() - t0);
    }
  }
};

std::vector<int64_t> RunRoundTrips() {
  auto t = std::make_unique<RoundTrips>();
  t->Start();
  PumpUntil([&] { return t->Finished(); });
  t->WaitFor();
  return t->ns;
}

void Row(const Pacer& p) {
  const Spread f = Percentiles(p.Lateness(), 1e6);
  std::printf("%-34s %6zu %8d %9.3f %9.3f %9.3f\n", p.name.c_str(), p.tickAt.size(), p.InWindow(),
              f.p50, f.p99, f.max);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication app(argc, argv);

  std::vector<int64_t> handOver;
  const Pacer dx = RunDXTimer(handOver);
  const Pacer qt = RunQTimer();
  const Pacer bare = RunBareLoop();
  const std::vector<int64_t> roundTrips = RunRoundTrips();

  std::printf("10 ms pacing, lateness against the ideal grid point (ms)\n");
  std::printf("%-34s %6s %8s %9s %9s %9s\n", "pacer", "ticks", "in 10 s", "p50", "p99", "max");
  Row(dx);
  Row(qt);
  Row(bare);
  const Spread h = Percentiles(handOver, 1e3);
  const Spread r = Percentiles(roundTrips, 1e3);
  std::printf("\nSynchronize (us)%19s %8s %9s %9s %9s\n", "", "", "p50", "p99", "max");
  std::printf("%-34s %6zu %8s %9.1f %9.1f %9.1f\n", "hand-over, timer thread -> main",
              handOver.size(), "", h.p50, h.p99, h.max);
  std::printf("%-34s %6zu %8s %9.1f %9.1f %9.1f\n", "round trip, empty method", roundTrips.size(),
              "", r.p50, r.p99, r.max);

  const Spread fdx = Percentiles(dx.Lateness(), 1e6);
  const Spread fbare = Percentiles(bare.Lateness(), 1e6);
  // Each pacer was meant to tick a thousand times in its window, the hand-over once a tick.
  constexpr size_t kTicks = kWindowNs / kPeriodNs;
  const size_t dxTicks = dx.Lateness().size(), bareTicks = bare.Lateness().size();
  std::printf("\n");
  Goals goals;
  goals.AtMost("TDXTimer p99 lateness ms", fdx.p99, 0.5, dxTicks, kTicks);
  goals.AtMost("TDXTimer p99 lateness / bare loop p99", Ratio(fdx.p99, fbare.p99), 3,
               dxTicks + bareTicks, 2 * kTicks, 2);
  goals.AtMost("TDXTimer ticks in 10 s off 1000", std::abs(dx.InWindow() - 1000), 1, dxTicks,
               kTicks, 0);
  goals.AtMost("Synchronize hand-over p99 us", h.p99, 100, handOver.size(), kTicks, 1);
  return goals.ExitStatus();
}
