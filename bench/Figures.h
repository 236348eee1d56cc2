// A benchmark's samples summed up: the median, the 90th, 95th and 99th percentiles (the sample at that
// rank of the sorted ones), the largest, and how many there were.
#ifndef BENCH_FIGURES_H
#define BENCH_FIGURES_H

#include <algorithm>
#include <cstddef>
#include <vector>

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

#endif
