// The baseline of bench/idle_cost: an idle Qt window of a given client size, which does nothing
// but exist and be shown. "ready" on standard output once it is on the screen.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: idle_window WIDTH HEIGHT\n");
    return 2;
  }
  QWidget window;
  window.setWindowTitle("Idle window");
  window.resize(std::atoi(argv[1]), std::atoi(argv[2]));
  window.show();
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return app.exec();
}
