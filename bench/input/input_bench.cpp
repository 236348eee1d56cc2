// Reading the devices and downloading effects through DInputWrap and the dinput runtime, each
// beside the bare system call it rests on, measured in the same run:
//   - GetState of the keyboard and the mouse beside the X event fetch (a raw event taken off an
//     X connection), on an Xvfb of the benchmark's own;
//   - GetState of a joystick beside a bare read() of an evdev event, on a joystick emulated by
//     umockdev (the benchmark runs itself again under umockdev's preload);
//   - the download of the spring and the bounce beside a bare EVIOCSFF;
//   - the spring emulated on a wheel with a constant force alone: from the wheel's axis event to
//     the upload of the level it gives, beside the bare EVIOCSFF;
//   - input latency from a key press (XTest) or a stick movement to the first GetState that
//     reports it (the device's share), and to the first frame of the game window that shows the
//     own bat moved: the game itself with its 10 ms frame timer and its DirectDraw frames paced by
//     the runtime's 60 Hz raster, a frame counting once FormPaint has copied it into the window.
//     Its baseline is the timer interval plus the refresh period, both measured in the same run;
//   - the same to the frame in a Wayland session: relative motion on the seat of a weston of the
//     benchmark's own (XTest on the Xvfb its X11 backend runs in, which weston's seat takes as a
//     real mouse) to the first frame that shows the bat moved, the game a native Wayland client,
//     run twice as a copy of this program as the session's user (weston refuses root);
//   - the same in mutter's sessions, natively and through its XWayland by turns in the same run:
//     relative motion through mutter's remote-desktop interface (the path a GNOME remote desktop
//     takes) to the first tick of the game's frame timer whose bat moved, read off the game's
//     trace (a copy of Zabbo as the session's user; mutter's headless backend gives no pictures
//     to time). That tick's frame is shown by the next refresh at the latest: a refresh period
//     is added to each sample, so that the figure bounds the frame's latency from above and
//     stands beside the same baseline as the other rows.
// Before Xlib, whose macros (Status) would rename what the tests' support declares.
// clang-format off
#include "tests/support/XServer.h"
// clang-format on
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Figures.h"
#include "display/DDraw.h"
#include "display/DDrawWrap.h"
#include "display/DXTimer.h"
#include "game/TyboDIU.h"
#include "input/DInput.h"
#include "input/DInputWrap.h"
#include "platform/ddraw/DDrawTest.h"
#include "platform/vcl/AppObject.h"
#include "tests/platform/dinput/Effects.h"
#include "tests/platform/dinput/EmulatedJoystick.h"
#include "tests/support/MutterSession.h"
#include "tests/support/NetNs.h"
#include "tests/support/Process.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/WestonSession.h"
#include "tests/support/ZabboProcess.h"

namespace {

Figures Percentiles(std::vector<double> v) {
  return Summarise(std::move(v));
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

// The game window as a lone host has it (the right bat its own), kept off the network: the
// benchmark never loads DirectPlay.
class TLatencyForm : public TTyboForm {
 public:
  using TTyboForm::TTyboForm;
  bool ConnectNetwork() override {
    SetHost(true);
    return true;
  }
};

// The frames the game window has finished, as its paint hook reports them: when, and the own
// bat's top row in them.
class FrameLog {
 public:
  void Add(Clock::time_point at, int row) {
    {
      std::lock_guard<std::mutex> l(lock_);
      at_ = at;
      row_ = row;
      ++frames_;
    }
    changed_.notify_all();
  }
  int Row() {
    std::lock_guard<std::mutex> l(lock_);
    return row_;
  }
  // The end of the first frame after `since` whose bat is off `row`; nothing within the deadline.
  std::optional<Clock::time_point> WaitForMove(Clock::time_point since, int row) {
    std::unique_lock<std::mutex> l(lock_);
    if (!changed_.wait_for(l, std::chrono::seconds(2),
                           [&] { return frames_ > 0 && at_ > since && row_ != row; }))
      return std::nullopt;
    return at_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  Clock::time_point at_{};
  int row_ = -1;
  long frames_ = 0;
};

// Input made on another thread while the main thread runs the game's loop: each sample starts at
// a random moment of the timer's and the raster's phases and ends with the first frame that shows
// the bat moved. `input(sample, row)` makes the input and returns what undoes it, if anything.
std::vector<double> FrameLatency(int samples, FrameLog& frames,
                                 const std::function<std::function<void()>(int, int)>& input) {
  std::vector<double> ms;
  std::atomic<bool> done{false};
  std::thread maker([&] {
    std::minstd_rand random(4711);
    for (int i = 0; i < samples; ++i) {
      // Whatever the last input did has come to rest on the screen.
      std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 20));
      const int row = frames.Row();
      const auto t0 = Clock::now();
      const std::function<void()> undo = input(i, row);
      const auto seen = frames.WaitForMove(t0, row);
      if (undo) undo();
      if (seen) ms.push_back(Us(*seen - t0) / 1000);
    }
    done = true;
  });
  while (!done) Application->HandleMessage();
  maker.join();
  return ms;
}

// The argument that makes this program the game in a weston session (SeatLatency).
constexpr const char* kSeatChild = "--seat-latency";
constexpr int kSeatSamples = 150;  // per run of the game; two runs

// The refresh period the game's frames keep to: the paced loop's mean over 120 frames, after a
// few to settle.
double RefreshPeriodMs(TLatencyForm* game) {
  for (int i = 0; i < 5; ++i) game->FormPaint(game);
  const auto p0 = Clock::now();
  constexpr int kPaced = 120;
  for (int i = 0; i < kPaced; ++i) game->FormPaint(game);
  return Us(Clock::now() - p0) / 1000 / kPaced;
}

// The game window shown, its finished frames logged and its timer's ticks counted on their way
// to the game.
TLatencyForm* ShowGame(FrameLog& frames, std::vector<Clock::time_point>& ticks) {
  TLatencyForm* game = nullptr;
  Application->CreateForm(game);
  game->mShowMsgsClick(game->mShowMsgs);  // the log window hidden: the game's is in front
  game->Show();
  game->OnPaint = [game, &frames](TObject* sender) {
    game->FormPaint(sender);
    if (!Application->Active() || !game->FSurfacesReady) return;  // "Pause"
    frames.Add(Clock::now(), static_cast<int>(static_cast<double>(game->ClientHeight()) *
                                              static_cast<double>(game->FBatY[1])));
  };
  game->FFrameTimer->SetOnTimer([game, &ticks](TObject* timer) {
    ticks.push_back(Clock::now());
    game->TimerTick(timer);
  });
  return game;
}

// The game as a native client of the session its environment names, steered by
// the mouse as it is from the start: relative motion made by XTest on ZB_SEAT_DISPLAY (the Xvfb
// whose pointer weston's seat reads) to the first frame that shows the bat moved. Prints a line
// "sample MS" each, then "baseline INTERVAL PERIOD" (ms); fails when it cannot start steering.
int SeatLatency(int argc, char** argv) {
  const char* seatName = std::getenv("ZB_SEAT_DISPLAY");
  Display* seat = seatName ? XOpenDisplay(seatName) : nullptr;
  if (!seat) {
    std::fprintf(stderr, "the seat's X display cannot be opened\n");
    return 1;
  }
  TApplication app(argc, argv);
  InitDInputModule();
  InitDInputWrapModule();
  InitDDrawModule();
  const DDrawTestControl* ddrawControl = DDrawTestControlOf(DDrawLib);
  if (!DirectDrawCreate || !ddrawControl || !DIObject || !DIMouse) {
    std::fprintf(stderr, "the runtimes were not found beside the program\n");
    return 1;
  }
  ddrawControl->SimulateDisplay(1280, 1024, 32, 60);  // the raster the X figures are paced by
  FrameLog frames;
  std::vector<Clock::time_point> ticks;
  TLatencyForm* game = ShowGame(frames, ticks);
  const auto spin = [&](const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < end) Application->HandleMessage();
    return done();
  };
  // The window shown, then clicked as a player does: weston gives the pointer (and so its lock)
  // to a window it has seen the pointer enter and click.
  Box field;
  const bool shown = spin([&] {
    if (!game->FSurfacesReady) return false;
    const auto shot = Screenshot(seatName);
    return shot && !(field = Find(*shot, Green)).Empty();
  });
  if (!shown) {
    std::fprintf(stderr, "the game's field did not appear\n");
    return 1;
  }
  XTestFakeMotionEvent(seat, -1, 1590, 1190, CurrentTime);
  XTestFakeMotionEvent(seat, -1, (field.left + field.right) / 2, (field.top + field.bottom) / 2,
                       CurrentTime);
  XTestFakeButtonEvent(seat, 1, True, CurrentTime);
  XTestFakeButtonEvent(seat, 1, False, CurrentTime);
  XFlush(seat);
  if (!spin([] { return Application->Active(); })) {
    std::fprintf(stderr, "the game did not get the focus\n");
    return 1;
  }
  const double periodMs = RefreshPeriodMs(game);
  ticks.clear();
  const std::vector<double> ms =
      FrameLatency(kSeatSamples, frames, [&](int, int row) -> std::function<void()> {
        // Towards the far side; the seat's display is this thread's alone now.
        XTestFakeRelativeMotionEvent(seat, 0, row < game->ClientHeight() / 2 ? 40 : -40,
                                     CurrentTime);
        XFlush(seat);
        return nullptr;
      });
  double intervalMs = 0;
  if (ticks.size() > 1)
    intervalMs = Us(ticks.back() - ticks.front()) / 1000 / static_cast<double>(ticks.size() - 1);
  for (double v : ms) std::printf("sample %.3f\n", v);
  std::printf("baseline %.3f %.3f\n", intervalMs, periodMs);
  game->Free();
  FreeAndNil(DIKeyboard);
  FreeAndNil(DIMouse);
  FreeDDraw();
  FinalizeDDrawWrapModule();
  FinalizeDDrawModule();
  FinalizeDInputWrapModule();
  FinalizeDInputModule();
  XCloseDisplay(seat);
  return 0;
}

// What the runs of the game gave: the samples, and the baseline of the last run.
struct SeatRuns {
  std::vector<double> ms;
  double intervalMs = 0, periodMs = 0;
  std::string failure;  // what the last failed run said
};

// The game in the weston session as its user, once: its samples added to `into`.
void RunSeatChild(const WestonSession& session, const std::filesystem::path& program,
                  const std::vector<std::string>& env, SeatRuns& into) {
  std::vector<std::string> all = {"ZB_SEAT_DISPLAY=" + session.XDisplay(), "SDL_AUDIODRIVER=dummy"};
  all.insert(all.end(), env.begin(), env.end());
  const auto child = session.Start({program.string(), kSeatChild}, all);
  const auto status = child->Wait(std::chrono::seconds(120));
  if (!status) child->Stop();
  std::istringstream out(child->Output());
  for (std::string word; out >> word;) {
    if (word == "sample") {
      double v = 0;
      if (out >> v) into.ms.push_back(v);
    } else if (word == "baseline") {
      out >> into.intervalMs >> into.periodMs;
    }
  }
  if (!status || *status != ExitStatus::Exited(0)) into.failure = child->Output();
}

// The ticks a copy of Zabbo writes to its trace as they come: when (ns of the monotonic clock,
// as Clock's), and its own bat's top after each (0 at the top of the field, 1 at its bottom).
class TickTrace {
 public:
  struct Tick {
    long long at;
    double bat;
  };

  explicit TickTrace(std::filesystem::path path) : path_(std::move(path)) {}
  // The lines written since the last call; a line still being written waits for the next.
  void Read() {
    std::ifstream in(path_);
    if (!in) return;
    in.seekg(read_);
    for (std::string line; std::getline(in, line) && !in.eof();) {
      read_ += static_cast<std::streamoff>(line.size() + 1);
      std::istringstream words(line);
      std::string word;
      words >> word;
      if (word == "field") {
        words >> width >> height;
      } else if (word == "ball") {
        words >> ball_;
      } else if (word == "bat" && ball_) {
        double bat = 0;
        if (words >> bat) ticks.push_back({ball_, bat});
      }
    }
  }
  double Bat() const { return ticks.empty() ? -1 : ticks.back().bat; }
  // The first tick after `since` whose bat is off `bat`.
  std::optional<long long> FirstMoveAfter(long long since, double bat) const {
    auto it = std::upper_bound(ticks.begin(), ticks.end(), since,
                               [](long long t, const Tick& k) { return t < k.at; });
    for (; it != ticks.end(); ++it)
      if (it->bat != bat) return it->at;
    return std::nullopt;
  }

  std::vector<Tick> ticks;
  int width = 0, height = 0;

 private:
  std::filesystem::path path_;
  std::streamoff read_ = 0;
  long long ball_ = 0;
};

long long Ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What one run of the game in mutter gave: the samples to the tick (ms), the mean spacing of the
// game's ticks meanwhile, the clicks it took to steer, and what went wrong.
struct MutterRun {
  std::vector<double> ms;
  double tickMs = 0;
  int clicks = 0;
  std::string failure;
};

// A copy of Zabbo in a mutter session of its own (`xwayland`: an X client of its XWayland),
// clicked as a player does, then steered by the mouse as it is from the start: relative motion
// through the remote-desktop interface, `kSeatSamples` times, each to the first tick of the
// game that shows the bat moved.
MutterRun RunInMutter(const Unprivileged& user, bool xwayland) {
  MutterRun r;
  const MutterSession session(user, xwayland);
  InputClient input;
  if (!session.Running() ||
      !input.Start(session.Command({(user.Programs() / "mutter_remote").string()}),
                   session.Compositor())) {
    r.failure = "mutter did not start:\n" + session.Log() + "\ninput client: " + input.Said();
    return r;
  }
  const std::filesystem::path trace = user.Home() / (xwayland ? "trace-xwayland" : "trace");
  std::filesystem::remove(trace);
  ChildOptions options;
  options.output = ChildOutput::Capture;
  Child game(session.Command({(user.Programs() / "zabbo").string()},
                             {"SDL_AUDIODRIVER=dummy", "ZABBO_BALL_TRACE=" + trace.string(),
                              std::string("QT_QPA_PLATFORM=") + (xwayland ? "xcb" : "wayland")}),
             options);
  TickTrace t(trace);
  const auto spin = [&](const std::function<bool()>& done, std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  // The game's frames tick once its window has the focus (mutter gives it to a new window).
  if (!spin([&] { return t.Read(), t.ticks.size() > 2 && t.height > 0; },
            std::chrono::seconds(30))) {
    r.failure = "the game's frames did not tick in mutter:\n" + game.Output();
    return r;
  }
  // One motion towards the far side (the bat's top goes from 0 to 0.75): from the motion to the
  // tick that first shows the bat moved (`seen`), if one does within `within`.
  std::string lost;
  long long seen = 0;
  const auto move = [&](std::chrono::milliseconds within) -> std::optional<long long> {
    t.Read();
    const double bat = t.Bat();
    const long long t0 = Ns(Clock::now());
    if (const auto wrong = input.Send(bat < 0.375 ? "rel 0 40" : "rel 0 -40")) {
      r.failure = "input client: " + *wrong;
      return std::nullopt;
    }
    std::optional<long long> tick;
    spin([&] { return t.Read(), (tick = t.FirstMoveAfter(t0, bat)).has_value(); }, within);
    if (tick) return (seen = *tick) - t0;
    char said[128];
    std::snprintf(said, sizeof said, " (bat at %.3f, %zu ticks, the last %.1f ms after it)", bat,
                  t.ticks.size(), static_cast<double>(t.ticks.back().at - t0) / 1e6);
    lost += said;
    return std::nullopt;
  };
  // Clicked as a player does, again until a motion steers: the log window comes after the
  // game's, and mutter gives it the focus (and so the pointer's hold) if it comes after the
  // click. The samples begin then.
  std::string clicked;
  if (!spin(
          [&] {
            if (!r.failure.empty()) return true;
            const auto wrong = session.ClickGame(input, t.height);
            if (wrong) clicked = *wrong;
            ++r.clicks;
            return !wrong && move(std::chrono::milliseconds(500));
          },
          std::chrono::seconds(20)) ||
      !r.failure.empty()) {
    r.failure += "the mouse did not steer after a click on the game" + lost + " " + clicked + "\n" +
                 game.Output();
    return r;
  }
  lost.clear();
  std::minstd_rand random(4711);
  std::optional<long long> first;
  for (int i = 0; i < kSeatSamples && r.failure.empty(); ++i) {
    // Whatever the last motion did has come to rest; then at a random moment of the timer's
    // phase.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + random() % 20));
    const size_t said = lost.size();
    const auto took = move(std::chrono::seconds(2));
    if (!took) {
      lost.insert(said, " #" + std::to_string(i));
      continue;
    }
    r.ms.push_back(static_cast<double>(*took) / 1e6);
    if (!first) first = seen;
  }
  if (first) {
    const auto from = std::find_if(t.ticks.begin(), t.ticks.end(),
                                   [&](const TickTrace::Tick& k) { return k.at == *first; });
    const auto spaces = std::distance(from, t.ticks.end()) - 1;
    if (spaces > 0)
      r.tickMs =
          static_cast<double>(t.ticks.back().at - from->at) / 1e6 / static_cast<double>(spaces);
  }
  if (r.ms.size() < static_cast<size_t>(kSeatSamples) && r.failure.empty())
    r.failure = std::to_string(kSeatSamples - r.ms.size()) + " motions moved no bat:" + lost +
                "\n" + game.Output();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kSeatChild) return SeatLatency(argc, argv);
  // The game under test sends nothing, yet it is the game: the benchmark stays off the network.
  if (!netns::IsolateProcess()) return 1;
  RunUnderUmockdev(argc, argv);
  const XServer xvfb(24, 640, 480);  // without the emulation: only this process runs under it
  const std::string& display = xvfb.Display();
  if (display.empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  EmulatedJoystick stick(JoystickModel{}, 50);

  TApplication app(argc, argv);
  InitDInputModule();
  InitDInputWrapModule();
  InitDDrawModule();
  const DDrawTestControl* ddrawControl = DDrawTestControlOf(DDrawLib);
  if (!DirectDrawCreate || !ddrawControl) {
    std::fprintf(stderr, "the ddraw runtime was not found beside the benchmark\n");
    return 1;
  }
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
  GameEffect effects;
  DIJoy1->Acquire();
  ComPtr<IDirectInputEffect> spring, bounce;
  DIJoy1->FDevice->CreateEffect(GUID_Spring, &effects.eff, &spring, nullptr);
  effects.Bounce();
  DIJoy1->FDevice->CreateEffect(GUID_Triangle, &effects.eff, &bounce, nullptr);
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

  // The emulated spring on a wheel of its own, through the runtime alone; beside it the same
  // chain without the runtime on another wheel: a thread of its own that waits for the wheel's
  // events as the runtime's thread does, the event read off its file, a level uploaded. Both
  // chains pay a thread's wake-up, the reads and the upload; taken by turns.
  constexpr int kLagSamples = 2000;
  std::vector<double> springLag, bareChain;
  {
    EmulatedJoystick wheel(JoystickModel::Wheel(), 51), probe(JoystickModel::Wheel(), 52);
    GUID guid{};
    DIObject->EnumDevices(
        DIDEVTYPE_JOYSTICK,
        [](LPCDIDEVICEINSTANCEA d, LPVOID ref) -> BOOL {
          if (std::string(d->tszProductName) != "Emulated Wheel") return DIENUM_CONTINUE;
          *static_cast<GUID*>(ref) = d->guidInstance;
          return DIENUM_STOP;
        },
        &guid, DIEDFL_ATTACHEDONLY);
    ComPtr<IDirectInputDeviceA> one;
    ComPtr<IDirectInputDevice2A> dev;
    ComPtr<IDirectInputEffect> rendered;
    GameEffect wheelSpring;
    const int bareFd = open(probe.Devnode().c_str(), O_RDWR | O_NONBLOCK);
    ff_effect level{};
    level.type = FF_CONSTANT;
    level.id = -1;
    ioctl(bareFd, EVIOCSFF, &level);
    if (DIObject->CreateDevice(guid, &one, nullptr) == DI_OK &&
        one->QueryInterface(IID_IDirectInputDevice2A, reinterpret_cast<void**>(&dev)) == S_OK &&
        dev->SetDataFormat(&c_dfDIJoystick) == DI_OK &&
        dev->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_BACKGROUND) == DI_OK &&
        dev->Acquire() == DI_OK &&
        dev->CreateEffect(GUID_Spring, &wheelSpring.eff, &rendered, nullptr) == DI_OK &&
        rendered->Start(1, 0) == DI_OK) {
      wheel.WaitFor([&] { return wheel.UploadCount() > 0; }, std::chrono::seconds(2));
      std::atomic<bool> bareStop{false};
      std::thread bareReader([&] {
        while (!bareStop) {
          pollfd p{bareFd, POLLIN, 0};
          if (poll(&p, 1, 50) <= 0) continue;
          int value = -1;
          input_event ev[8];
          do {
            const ssize_t n = read(bareFd, ev, sizeof ev);
            for (ssize_t k = 0; k < n / static_cast<ssize_t>(sizeof ev[0]); ++k)
              if (ev[k].type == EV_ABS && ev[k].code == ABS_X) value = ev[k].value;
            p.revents = 0;
          } while (poll(&p, 1, 0) > 0);
          if (value < 0) continue;
          level.u.constant.level = static_cast<int16_t>(value * 32);
          ioctl(bareFd, EVIOCSFF, &level);
        }
      });
      std::minstd_rand random(815);
      int last = 500;
      // From the event's write to the upload that the device records.
      auto lag = [](EmulatedJoystick& j, int pos) {
        const size_t before = j.UploadCount();
        const auto t0 = Clock::now();
        j.Move(ABS_X, pos);
        const auto end = t0 + std::chrono::seconds(1);
        while (j.UploadCount() <= before && Clock::now() < end) std::this_thread::yield();
        const auto ups = j.Uploads();
        return ups.size() > before ? std::optional<double>(Us(ups[before].at - t0)) : std::nullopt;
      };
      for (int i = 0; i < kLagSamples; ++i) {
        // Somewhere else on the wheel, so that the level changes; at a random moment of the
        // renderer's millisecond.
        int pos;
        do pos = static_cast<int>(random() % 1001);
        while (std::abs(pos - last) < 20);
        last = pos;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        if (const auto ms = lag(wheel, pos)) springLag.push_back(*ms);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        if (const auto ms = lag(probe, pos)) bareChain.push_back(*ms);
      }
      bareStop = true;
      bareReader.join();
      rendered->Stop();
    }
    close(bareFd);
  }
  const Figures fLag = Percentiles(springLag), fChain = Percentiles(bareChain);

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

  // To the frame: the game window on a 60 Hz display, steering with the stick it finds itself.
  spring = nullptr;
  bounce = nullptr;
  FreeAndNil(DIJoy1);
  ddrawControl->SimulateDisplay(1280, 1024, 32, 60);
  FrameLog frames;
  std::vector<Clock::time_point> ticks;
  TLatencyForm* game = ShowGame(frames, ticks);
  Application->SetActive(true);
  const auto ready = Clock::now();
  while (!(game->FJoy && game->FSurfacesReady) && Clock::now() - ready < std::chrono::seconds(10))
    Application->HandleMessage();
  if (!game->FJoy) {
    std::fprintf(stderr, "the game did not choose the emulated joystick\n");
    return 1;
  }
  const double periodMs = RefreshPeriodMs(game);

  constexpr int kFrameSamples = 300;
  ticks.clear();
  const std::vector<double> stickFrame =
      FrameLatency(kFrameSamples, frames, [&](int i, int) -> std::function<void()> {
        stick.Move(ABS_Y, i % 2 ? 255 : 0);  // from one end of the field to the other
        return nullptr;
      });
  game->mControlItemsClick(game->mControlKbd);
  const KeyCode up = XKeysymToKeycode(x, XStringToKeysym("Up"));
  const std::vector<double> keyFrame =
      FrameLatency(kFrameSamples, frames, [&](int, int row) -> std::function<void()> {
        // Towards the far side, held until the frame shows the move.
        const KeyCode key = row < game->ClientHeight() / 4 ? down : up;
        XTestFakeKeyEvent(x, key, True, CurrentTime);
        XFlush(x);
        return [&, key] {
          XTestFakeKeyEvent(x, key, False, CurrentTime);
          XFlush(x);
        };
      });
  double intervalMs = 0;
  if (ticks.size() > 1)
    intervalMs = Us(ticks.back() - ticks.front()) / 1000 / static_cast<double>(ticks.size() - 1);
  const double baselineMs = intervalMs + periodMs;
  const Figures fKeyFrame = Percentiles(keyFrame), fStickFrame = Percentiles(stickFrame);
  game->Free();

  std::printf("%-40s %9s %9s %9s %9s %6s\n", "call (us)", "p50", "p99", "bare p50", "bare p99",
              "p99 x");
  Row("keyboard GetState / X event fetch", kb, xFetch);
  Row("mouse GetState / X event fetch", mouse, xFetch);
  Row("joystick GetState / evdev read()", joy, evdevRead);
  Row("spring Download / bare EVIOCSFF", fSpring, fBare);
  Row("bounce Download / bare EVIOCSFF", fBounce, fBare);
  Row("emulated spring event->upload / EVIOCSFF", fLag, fBare);
  Row("emulated spring / bare event->read->upload", fLag, fChain);
  std::printf("(emulated spring: %zu of %d samples; bare chain: %zu)\n", springLag.size(),
              kLagSamples, bareChain.size());
  std::printf("\n%-40s %9s %9s\n", "input latency to GetState (ms)", "p50", "p99");
  std::printf("%-40s %9.3f %9.3f\n", "key press (XTest)", fKey.p50, fKey.p99);
  std::printf("%-40s %9.3f %9.3f\n", "stick movement (emulated)", fStick.p50, fStick.p99);
  std::printf("\n%-40s %9s %9s %9s %9s\n", "input latency to the frame (ms)", "p50", "p99",
              "baseline", "samples");
  std::printf("%-40s %9.3f %9.3f %9.3f %9zu\n", "key press (XTest)", fKeyFrame.p50, fKeyFrame.p99,
              baselineMs, keyFrame.size());
  std::printf("%-40s %9.3f %9.3f %9.3f %9zu\n", "stick movement (emulated)", fStickFrame.p50,
              fStickFrame.p99, baselineMs, stickFrame.size());
  std::printf("(baseline: timer interval %.3f ms + refresh period %.3f ms, measured in this run)\n",
              intervalMs, periodMs);

  // In a Wayland session: the game as a native client of weston, a fresh one each run (as a
  // player starts the game in a session where nothing holds the pointer yet).
  SeatRuns native;
  // Each sample to the tick and one refresh period of mutter's virtual monitor, by when the
  // tick's frame is shown.
  struct MutterRuns {
    std::vector<double> ms;
    std::vector<double> tickMs;  // the mean spacing of the game's ticks, each run
    std::vector<int> clicks;     // on the game before it steered, each run
    std::string failure;
  } mutterNative, mutterX;
  const double mutterPeriodMs = 1000.0 / MutterSession::kRefreshHz;
  {
    Unprivileged user;
    const std::filesystem::path program =
        user.Copy(std::filesystem::read_symlink("/proc/self/exe"));
    for (const auto& entry : std::filesystem::directory_iterator(BinDir())) {
      const std::string name = entry.path().filename().string();
      if (name == "zabbo" || name == "mutter_remote" || entry.path().extension() == ".so" ||
          entry.path().extension() == ".wav")
        user.Copy(entry.path());
    }
    // mutter natively and through its XWayland by turns, a fresh session each run.
    for (int round = 0; round < 2; ++round) {
      for (const bool x : {false, true}) {
        MutterRun run = RunInMutter(user, x);
        MutterRuns& into = x ? mutterX : mutterNative;
        for (double v : run.ms) into.ms.push_back(v + mutterPeriodMs);
        into.tickMs.push_back(run.tickMs);
        into.clicks.push_back(run.clicks);
        if (!run.failure.empty()) into.failure = run.failure;
      }
    }
    for (int round = 0; round < 2; ++round) {
      const WestonSession session(user);
      if (program.empty() || !session.Running()) {
        native.failure = "weston did not start:\n" + session.Log();
      } else {
        RunSeatChild(session, program, {"QT_QPA_PLATFORM=wayland"}, native);
      }
    }
  }
  const Figures fNative = Percentiles(native.ms);
  if (!native.failure.empty())
    std::fprintf(stderr, "the game in weston failed:\n%s\n", native.failure.c_str());
  std::printf("%-40s %9.3f %9.3f %9.3f %9zu\n", "relative motion, native Wayland", fNative.p50,
              fNative.p99, native.intervalMs + native.periodMs, native.ms.size());
  std::printf(
      "(weston 10 on an Xvfb, the motion made by XTest on its seat; the baseline measured "
      "in the game's last run there)\n");
  const Figures fMutterNative = Percentiles(mutterNative.ms), fMutterX = Percentiles(mutterX.ms);
  for (const auto& [runs, row, what] :
       {std::tuple<const MutterRuns*, const Figures*, const char*>{
            &mutterNative, &fMutterNative, "mutter native (tick + refresh)"},
        {&mutterX, &fMutterX, "mutter XWayland (tick + refresh)"}}) {
    if (!runs->failure.empty())
      std::fprintf(stderr, "the game in %s failed:\n%s\n", what, runs->failure.c_str());
    std::printf("%-40s %9.3f %9.3f %9.3f %9zu\n", what, row->p50, row->p99, baselineMs,
                runs->ms.size());
  }
  std::printf(
      "(mutter 43 headless, the motion by its remote-desktop interface, natively and under its "
      "XWayland by turns, two runs each: to the first tick of the game whose bat moved, in its "
      "trace, plus the virtual monitor's refresh period %.3f ms, by when that tick's frame is "
      "shown; the game's ticks came every",
      mutterPeriodMs);
  for (const double v : mutterNative.tickMs) std::printf(" %.3f", v);
  std::printf(" (native),");
  for (const double v : mutterX.tickMs) std::printf(" %.3f", v);
  std::printf(" (XWayland) ms, and it steered after");
  for (const int n : mutterNative.clicks) std::printf(" %d", n);
  std::printf(" (native),");
  for (const int n : mutterX.clicks) std::printf(" %d", n);
  std::printf(" (XWayland) clicks; the baseline is the X rows')\n");
  std::printf("\n");
  Goals goals;
  goals.AtMost("keyboard GetState p99 / X fetch p99", Ratio(kb.p99, xFetch.p99), 3, kb.n + xFetch.n,
               2 * N, 2);
  goals.AtMost("mouse GetState p99 / X fetch p99", Ratio(mouse.p99, xFetch.p99), 3,
               mouse.n + xFetch.n, 2 * N, 2);
  goals.AtMost("joystick GetState p99 / evdev read p99", Ratio(joy.p99, evdevRead.p99), 3,
               joy.n + evdevRead.n, 2 * (N / 10), 2);
  // Every sample must have reached the screen: a lost one would hide behind the percentiles.
  goals.AtMost("key press to frame p99 ms", fKeyFrame.p99, 26.7, fKeyFrame, kFrameSamples);
  goals.AtMost("stick movement to frame p99 ms", fStickFrame.p99, 26.7, fStickFrame, kFrameSamples);
  goals.AtMost("Wayland relative motion to frame p99 ms", fNative.p99, 26.7, fNative,
               2 * kSeatSamples);
  goals.AtMost("mutter native relative motion to tick + refresh p99 ms", fMutterNative.p99, 26.7,
               fMutterNative, 2 * kSeatSamples);
  goals.AtMost("mutter XWayland relative motion to tick + refresh p99 ms", fMutterX.p99, 26.7,
               fMutterX, 2 * kSeatSamples);
  goals.AtMost("emulated spring axis event to upload p99 ms", fLag.p99 / 1000, fBare.p99 / 1000 + 1,
               fLag, kLagSamples);

  close(fd);
  close(rw);
  FreeAndNil(DIJoy1);
  FreeAndNil(DIKeyboard);
  FreeAndNil(DIMouse);
  FreeDDraw();
  FinalizeDDrawWrapModule();
  FinalizeDDrawModule();
  FinalizeDInputWrapModule();
  FinalizeDInputModule();
  XCloseDisplay(x);
  return goals.ExitStatus();
}
