#include "tests/support/PtyRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <vector>

Pty::Pty() {
  char n[128];
  if (openpty(&master, &slave, n, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  name = n;
  // The slave stays open here too: a pty whose every slave is closed hangs up its master.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
  close(master);
  close(slave);
}

PtyRelay::PtyRelay() {
  thread_ = std::thread([this] { Run(); });
}

PtyRelay::~PtyRelay() {
  stop_ = true;
  thread_.join();
}

namespace {

using Clock = std::chrono::steady_clock;

// One direction of the cable: bytes that came in and wait to go out.
struct Way {
  int from = -1, to = -1;
  std::vector<uint8_t> waiting;
  Clock::time_point lineFree{};  // when the last byte let out has left the line
};

}  // namespace

void PtyRelay::Run() {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(0, 1);
  uint8_t buf[4096];
  Way ways[2] = {{one.master, two.master, {}, {}}, {two.master, one.master, {}, {}}};
  while (!stop_) {
    const bool backlog = !ways[0].waiting.empty() || !ways[1].waiting.empty();
    pollfd p[2] = {{one.master, POLLIN, 0}, {two.master, POLLIN, 0}};
    if (poll(p, 2, backlog ? 1 : 10) == 0 && !backlog) ++idle;
    for (int i = 0; i < 2; ++i) {
      Way& w = ways[i];
      const auto now = Clock::now();
      if (p[i].revents & POLLIN) {
        // Bytes that find the line idle start on it now; others follow those before them.
        if (w.waiting.empty() && w.lineFree < now) w.lineFree = now;
        const ssize_t n = read(w.from, buf, sizeof buf);
        if (n > 0 && !cut) {
          const double q = noise;
          for (ssize_t k = 0; k < n; ++k) {
            const double r = u(rng);
            if (r < q / 3) {
              ++damaged;  // lost
            } else if (r < 2 * q / 3) {
              ++damaged;
              w.waiting.push_back(static_cast<uint8_t>(buf[k] ^ (1u << (rng() % 8))));
            } else if (r < q) {
              ++damaged;
              w.waiting.push_back(static_cast<uint8_t>(rng()));
              w.waiting.push_back(buf[k]);
            } else {
              ++passed;
              w.waiting.push_back(buf[k]);
            }
          }
        }
      }
      if (cut) w.waiting.clear();
      if (w.waiting.empty()) continue;
      // At a line's speed, what the time since the line was last free lets out (ten bits a byte).
      size_t allowed = w.waiting.size();
      const uint32_t rate = baud;
      if (rate) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - w.lineFree);
        if (us.count() <= 0) continue;
        allowed = std::min<size_t>(allowed, static_cast<size_t>(us.count() * rate / 10 / 1000000));
        if (allowed == 0) continue;
      }
      const ssize_t written = write(w.to, w.waiting.data(), allowed);
      if (written <= 0) continue;  // the pty is full: the next round
      w.waiting.erase(w.waiting.begin(), w.waiting.begin() + written);
      if (rate) w.lineFree += std::chrono::microseconds(written * 10 * 1000000 / rate);
    }
  }
}
