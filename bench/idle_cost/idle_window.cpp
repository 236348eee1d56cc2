// The baselines of bench/idle_cost: an idle Qt window of a given client size, which does nothing
// but exist and be shown; with "ticking", one whose main thread is also handed a tick every 10 ms
// by a thread of its own (through an eventfd that the main loop watches) and does nothing with it:
// what a 10 ms frame timer delivered on the main thread costs on this machine before any game
// work. "ready" on standard output once it is on the screen.
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "ticking") == 0)) {
    std::fprintf(stderr, "usage: idle_window WIDTH HEIGHT [ticking]\n");
    return 2;
  }
  QWidget window;
  window.setWindowTitle("Idle window");
  window.resize(std::atoi(argv[1]), std::atoi(argv[2]));
  window.show();
  if (argc == 4) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, [fd] {
      uint64_t n;
      (void)!read(fd, &n, sizeof n);
    });
    std::thread([fd] {
      timespec due{};
      clock_gettime(CLOCK_MONOTONIC, &due);
      for (;;) {
        due.tv_nsec += 10000000;
        if (due.tv_nsec >= 1000000000) {
          due.tv_nsec -= 1000000000;
          ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        const uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
      }
    }).detach();
  }
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return app.exec();
}
