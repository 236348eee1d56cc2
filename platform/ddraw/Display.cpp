#include "platform/ddraw/Display.h"

#include <QGuiApplication>
#include <QScreen>

namespace ddraw {

namespace {

// The primary screen through Qt; read afresh at every question (cheap), so that no connection
// to Qt's objects outlives the runtime.
class QtDisplay final : public DisplayBackend {
 public:
  DisplayMode Mode() override {
    DisplayMode m;
    QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                          ? QGuiApplication::primaryScreen()
                          : nullptr;
    if (!screen) return m;  // no window system: a plain VGA-sized screen
    const QSize size = screen->geometry().size();
    m.width = size.width();
    m.height = size.height();
    m.layout = LayoutForDepth(screen->depth());
    m.refreshHz = screen->refreshRate();
    return m;
  }
};

class SimulatedDisplay final : public DisplayBackend {
 public:
  explicit SimulatedDisplay(const DisplayMode& m) : mode_(m) {}
  DisplayMode Mode() override { return mode_; }

 private:
  DisplayMode mode_;
};

}  // namespace

Display& Display::Instance() {
  static Display display;
  return display;
}

Display::Display() : real_(std::make_unique<QtDisplay>()) {
  last_ = real_->Mode();
}

void Display::Poll() {
  const DisplayMode now = simulated_ ? simulated_->Mode() : real_->Mode();
  if (!now.SameMode(last_)) ++generation_;
  last_ = now;
}

DisplayMode Display::Mode() {
  Poll();
  return last_;
}

uint64_t Display::Generation() {
  Poll();
  return generation_;
}

void Display::Simulate(const DisplayMode& mode) {
  simulated_ = std::make_unique<SimulatedDisplay>(mode);
  Poll();
}

void Display::UseRealScreen() {
  simulated_.reset();
  Poll();
}

}  // namespace ddraw
