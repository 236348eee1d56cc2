// A benchmark's samples summed up: the median, the 90th, 95th and 99th percentiles (the sample at
// that rank of the sorted ones), the largest, and how many there were. And its goal lines, which
// also decide the benchmark's exit status.
#ifndef BENCH_FIGURES_H
#define BENCH_FIGURES_H

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

// The one clock every benchmark reads: the monotonic clock, which the runtimes and the game's
// trace use too, so that times taken on either side of a process compare.
using Clock = std::chrono::steady_clock;
inline int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
inline int64_t NowUs() {
  return NowNs() / 1000;
}
inline double NowMs() {
  return static_cast<double>(NowNs()) / 1e6;
}

struct Figures {
  double p50 = 0, p90 = 0, p95 = 0, p99 = 0, max = 0;
  size_t n = 0;
};

inline Figures Summarise(std::vector<double> v) {
  Figures f;
  f.n = v.size();
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  f.p50 = at(0.50);
  f.p90 = at(0.90);
  f.p95 = at(0.95);
  f.p99 = at(0.99);
  f.max = v.back();
  return f;
}

// No figure at all: what a ratio to a zero or missing baseline gives. A goal never takes it for
// met.
inline constexpr double NoFigure = std::numeric_limits<double>::quiet_NaN();

inline double Ratio(double measured, double baseline) {
  return baseline > 0 && std::isfinite(baseline) ? measured / baseline : NoFigure;
}

// The goal lines, in the form
//   goal: <what> = <measured> (target <= <bound>) from <n> of <expected> samples: met
// A goal is met only when its figure is within the bound and rests on every sample it was meant
// to: a sample that failed or went missing would otherwise hide behind the percentiles, or a
// placeholder figure would pass for a good one. Any missed goal makes the exit status non-zero.
class Goals {
 public:
  // A figure from `samples` of the `expected` samples (failed ones left out) that should be at
  // most `bound`.
  void AtMost(const std::string& what, double measured, double bound, size_t samples,
              size_t expected, int decimals = 3) {
    const bool complete = samples >= expected && samples > 0;
    const bool figure = std::isfinite(measured);
    const bool met = complete && figure && measured <= bound;
    std::string value = "none";
    if (figure && samples > 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", decimals, measured);
      value = buf;
    }
    std::string verdict = met ? "met" : "missed";
    if (samples < expected)
      verdict += ", " + std::to_string(expected - samples) + " failed or missing";
    else if (samples == 0)
      verdict += ", no samples";
    else if (!figure)
      verdict += ", no figure";
    std::printf("goal: %s = %s (target <= %g) from %zu of %zu samples: %s\n", what.c_str(),
                value.c_str(), bound, samples, expected, verdict.c_str());
    if (!met) ++missed_;
  }
  // A figure of summed-up samples.
  void AtMost(const std::string& what, double measured, double bound, const Figures& f,
              size_t expected, int decimals = 3) {
    AtMost(what, measured, bound, f.n, expected, decimals);
  }
  // A count of failures (lost messages, say) among the `tries` made of the `expected`: every
  // try is a sample of it, and a try never made cannot count as one that did not fail.
  void CountAtMost(const std::string& what, size_t failures, size_t bound, size_t tries,
                   size_t expected) {
    AtMost(what, static_cast<double>(failures), static_cast<double>(bound), tries, expected, 0);
  }

  int Missed() const { return missed_; }
  int ExitStatus() const { return missed_ ? 1 : 0; }

 private:
  int missed_ = 0;
};

#endif
