// Reading the devices and downloading effects through DInputWrap and the dinput runtime, each
// beside the bare system call it rests on, measured in the same run:
//   - GetState of the keyboard and the mouse beside the X event fetch (a raw event taken off an
//     X connection), on an Xvfb of the benchmark's own;
//   - GetState of a joystick beside a bare read() of an evdev event, on a joystick emulated by
//     umockdev (the benchmark runs itself again under umockdev's preload);
//   - the download of the spring and the bounce beside a bare EVIOCSFF;
//   - input latency from a key press (XTest) or a stick movement to the first GetState that
//     reports it.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "input/DInput.h"
#include "input/DInputWrap.h"
#include "tests/platform/dinput/EmulatedJoystick.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double p50 = 0, p99 = 0;
};

Figures Percentiles(std::vector<double> v) {
  Figures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.p50 = v[v.size() / 2];
  f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  return f;
}

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Times `n` calls of `what` in µs.
std::vector<double> Sample(int n, const std::function<void()>& what) {
  std::vector<double> v;
  v.reserve(n);
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    what();
    v.push_back(Us(Clock::now() - t0));
  }
  return v;
}

void Row(const char* what, const Figures& f, const Figures& base) {
  std::printf("%-40s %9.2f %9.2f %9.2f %9.2f %6.2f\n", what, f.p50, f.p99, base.p50, base.p99,
              base.p99 > 0 ? f.p99 / base.p99 : 0);
}

pid_t gXvfb = 0;

std::string StartXvfb() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  fcntl(fds[1], F_SETFD, 0);
  const std::string fd = std::to_string(fds[1]);
  // Without the emulation: only this process runs under it.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) && std::strncmp(*e, "UMOCKDEV_DIR=", 13))
      env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                        "640x480x24", "-nolisten",  "tcp",      nullptr};
  if (posix_spawnp(&gXvfb, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0)
    return "";
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

// The bare X fetch: raw motion events made by XTest, then taken off the connection one by one.
std::vector<double> BareXFetch(Display* d, int opcode, int n) {
  std::vector<double> v;
  for (int round = 0; round < n / 100; ++round) {
    for (int i = 0; i < 100; ++i) XTestFakeRelativeMotionEvent(d, 1, 0, CurrentTime);
    XSync(d, False);
    for (int i = 0; i < 100; ++i) {
      const auto t0 = Clock::now();
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == GenericEvent && ev.xcookie.extension == opcode &&
          XGetEventData(d, &ev.xcookie))
        XFreeEventData(d, &ev.xcookie);
      v.push_back(Us(Clock::now() - t0));
    }
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  RunUnderUmockdev(argc, argv);
  const std::string display = StartXvfb();
  if (display.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  EmulatedJoystick stick(JoystickModel{}, 50);

  InitDInputModule();
  InitDInputWrapModule();  // no application object: the devices have no owner here
  if (!DIObject || !DIKeyboard || !DIMouse) {
    std::fprintf(stderr, "the dinput runtime did not load\n");
    return 1;
  }
  CreateJoysticks();
  if (!DIJoy1) {
    std::fprintf(stderr, "no emulated joystick\n");
    return 1;
  }
  // No window in front here: the benchmark's joystick is exclusive in the background.
  DIJoy1->SetCoopLevel(DISCL_EXCLUSIVE | DISCL_BACKGROUND);
  DIJoy1->SetPropRange(DIPROP_RANGE, 0, 1000, -1);

  Display* x = XOpenDisplay(display.c_str());
  int opcode = 0, event = 0, error = 0;
  XQueryExtension(x, "XInputExtension", &opcode, &event, &error);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawMotion);
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
  XSync(x, False);

  constexpr int N = 20000;
  DIKeyboard->GetState();
  DIMouse->GetState();
  DIJoy1->GetState();
  const Figures kb = Percentiles(Sample(N, [] { DIKeyboard->GetState(); }));
  const Figures mouse = Percentiles(Sample(N, [] { DIMouse->GetState(); }));
  const Figures xFetch = Percentiles(BareXFetch(x, opcode, N));

  // The bare evdev read: one event waiting on a file of the benchmark's own.
  const int fd = open(stick.Devnode().c_str(), O_RDONLY | O_NONBLOCK);
  std::vector<double> bare;
  for (int i = 0; i < N / 10; ++i) {
    stick.Move(ABS_X, i % 256);  // an event and its report
    input_event e[2];
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1000);
    const auto t0 = Clock::now();
    (void)!read(fd, e, sizeof e[0]);
    bare.push_back(Us(Clock::now() - t0));
    (void)!read(fd, e, sizeof e);  // the rest
  }
  const Figures evdevRead = Percentiles(bare);
  std::vector<double> joyReads;
  for (int i = 0; i < N / 10; ++i) {
    stick.Move(ABS_Y, i % 256);
    const auto t0 = Clock::now();
    DIJoy1->GetState();
    joyReads.push_back(Us(Clock::now() - t0));
  }
  const Figures joy = Percentiles(joyReads);

  // Downloads: the game's spring and bounce, and a bare upload of a spring.
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG direction[2] = {0, 0};
  DICONDITION conditions[2] = {{0, 1000, 1000, 0, 0, 0}, {0, 1000, 1000, 0, 0, 0}};
  DIPERIODIC periodic = {10000, 0, 0, 600000};
  DIEFFECT eff{};
  eff.dwSize = sizeof eff;
  eff.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
  eff.dwDuration = INFINITE;
  eff.dwGain = 10000;
  eff.dwTriggerButton = DIEB_NOTRIGGER;
  eff.cAxes = 2;
  eff.rgdwAxes = axes;
  eff.rglDirection = direction;
  eff.cbTypeSpecificParams = sizeof conditions;
  eff.lpvTypeSpecificParams = conditions;
  DIJoy1->Acquire();
  ComPtr<IDirectInputEffect> spring, bounce;
  DIJoy1->FDevice->CreateEffect(GUID_Spring, &eff, &spring, nullptr);
  eff.dwDuration = 300000;
  eff.cbTypeSpecificParams = sizeof periodic;
  eff.lpvTypeSpecificParams = &periodic;
  DIJoy1->FDevice->CreateEffect(GUID_Triangle, &eff, &bounce, nullptr);
  constexpr int D = 2000;
  std::vector<double> springDl, bounceDl, bareDl;
  for (int i = 0; i < D; ++i) {
    spring->Unload();
    auto t0 = Clock::now();
    spring->Download();
    springDl.push_back(Us(Clock::now() - t0));
    bounce->Unload();
    t0 = Clock::now();
    bounce->Download();
    bounceDl.push_back(Us(Clock::now() - t0));
  }
  const int rw = open(stick.Devnode().c_str(), O_RDWR | O_NONBLOCK);
  for (int i = 0; i < D; ++i) {
    ff_effect k{};
    k.type = FF_SPRING;
    k.id = -1;
    const auto t0 = Clock::now();
    ioctl(rw, EVIOCSFF, &k);
    bareDl.push_back(Us(Clock::now() - t0));
    ioctl(rw, EVIOCRMFF, static_cast<long>(k.id));
  }
  const Figures fSpring = Percentiles(springDl), fBounce = Percentiles(bounceDl),
                fBare = Percentiles(bareDl);

  // Latency: input made, then GetState spun on until it reports it.
  std::vector<double> keyLatency, stickLatency;
  const KeyCode down = XKeysymToKeycode(x, XStringToKeysym("Down"));
  for (int i = 0; i < 300; ++i) {
    const bool press = i % 2 == 0;
    const auto t0 = Clock::now();
    XTestFakeKeyEvent(x, down, press, CurrentTime);
    XFlush(x);
    while ((DIKeyboard->GetState(), (DIKeyboard->Keys[DIK_DOWN] & 0x80) != 0) != press &&
           Clock::now() - t0 < std::chrono::seconds(2)) {
    }
    keyLatency.push_back(Us(Clock::now() - t0) / 1000);
  }
  for (int i = 0; i < 300; ++i) {
    const int raw = i % 2 ? 255 : 0;
    const LONG want = i % 2 ? 1000 : 0;
    const auto t0 = Clock::now();
    stick.Move(ABS_Y, raw);
    while ((DIJoy1->GetState(), DIJoy1->State.lY) != want &&
           Clock::now() - t0 < std::chrono::seconds(2)) {
    }
    stickLatency.push_back(Us(Clock::now() - t0) / 1000);
  }
  const Figures fKey = Percentiles(keyLatency), fStick = Percentiles(stickLatency);

  std::printf("%-40s %9s %9s %9s %9s %6s\n", "call (us)", "p50", "p99", "bare p50", "bare p99",
              "p99 x");
  Row("keyboard GetState / X event fetch", kb, xFetch);
  Row("mouse GetState / X event fetch", mouse, xFetch);
  Row("joystick GetState / evdev read()", joy, evdevRead);
  Row("spring Download / bare EVIOCSFF", fSpring, fBare);
  Row("bounce Download / bare EVIOCSFF", fBounce, fBare);
  std::printf("\n%-40s %9s %9s\n", "input latency to GetState (ms)", "p50", "p99");
  std::printf("%-40s %9.3f %9.3f\n", "key press (XTest)", fKey.p50, fKey.p99);
  std::printf("%-40s %9.3f %9.3f\n", "stick movement (emulated)", fStick.p50, fStick.p99);
  std::printf("\n");
  std::printf("goal: keyboard GetState p99 / X fetch p99 = %.2f (target <= 3)\n",
              kb.p99 / xFetch.p99);
  std::printf("goal: mouse GetState p99 / X fetch p99 = %.2f (target <= 3)\n",
              mouse.p99 / xFetch.p99);
  std::printf("goal: joystick GetState p99 / evdev read p99 = %.2f (target <= 3)\n",
              joy.p99 / evdevRead.p99);
  // Until the own bat is drawn the frame cannot show it: the device's part of the latency, to
  // which one timer interval and one refresh period add.
  std::printf("goal: key press to GetState p99 ms = %.3f (target <= 26.7)\n", fKey.p99);
  std::printf("goal: stick movement to GetState p99 ms = %.3f (target <= 26.7)\n", fStick.p99);

  spring = nullptr;
  bounce = nullptr;
  close(fd);
  close(rw);
  FreeAndNil(DIJoy1);
  FreeAndNil(DIKeyboard);
  FreeAndNil(DIMouse);
  FinalizeDInputWrapModule();
  FinalizeDInputModule();
  XCloseDisplay(x);
  kill(gXvfb, SIGTERM);
  waitpid(gXvfb, nullptr, 0);
  return 0;
}
