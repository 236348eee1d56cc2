#include "tests/support/PtyRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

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

void PtyRelay::Run() {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(0, 1);
  uint8_t buf[4096];
  while (!stop_) {
    pollfd p[2] = {{one.master, POLLIN, 0}, {two.master, POLLIN, 0}};
    if (poll(p, 2, 10) == 0) ++idle;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n <= 0 || cut) continue;
      std::vector<uint8_t> out;
      const double q = noise;
      for (ssize_t k = 0; k < n; ++k) {
        const double r = u(rng);
        if (r < q / 3) {
          ++damaged;  // lost
        } else if (r < 2 * q / 3) {
          ++damaged;
          out.push_back(static_cast<uint8_t>(buf[k] ^ (1u << (rng() % 8))));
        } else if (r < q) {
          ++damaged;
          out.push_back(static_cast<uint8_t>(rng()));
          out.push_back(buf[k]);
        } else {
          ++passed;
          out.push_back(buf[k]);
        }
      }
      const int to = i == 0 ? two.master : one.master;
      size_t done = 0;
      while (done < out.size() && !stop_) {
        const ssize_t w = write(to, out.data() + done, out.size() - done);
        if (w > 0) {
          done += static_cast<size_t>(w);
        } else {
          pollfd o{to, POLLOUT, 0};
          poll(&o, 1, 10);
        }
      }
    }
  }
}
