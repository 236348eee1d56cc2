// What Vimble shows as the download time, beside the system call it rests on, on a joystick
// emulated by umockdev (the benchmark runs itself again under umockdev's preload):
//   - the interval Vimble times (SetParameters without download, then Download, of its custom
//     force: 1000 samples, two channels) beside a bare EVIOCSFF of one effect, over 1000 plays;
//   - the emulated custom force's steps (a constant force stepped every sample period, since no
//     Linux driver offers a custom force): each step's lateness against its 100 ms grid, at the
//     moment its upload is issued (the stepper's own timing) and at the moment the upload has
//     completed (with the emulated device's cost, which a real device does not have).
// Every call's result is checked: a failed or missing sample makes its goal missed, and the
// benchmark then ends with status 1.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "input/DInput.h"
#include "input/DInputWrap.h"
#include "tests/platform/dinput/Effects.h"
#include "tests/platform/dinput/EmulatedJoystick.h"

namespace {

// The uploads the runtime issues while steps are timed: when each call went in and came out.
struct UploadCall {
  Clock::time_point issued, completed;
};
std::atomic<bool> gTimeUploads{false};
std::mutex gUploadsLock;
std::vector<UploadCall> gUploads;

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}
double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

// The runtime's system calls pass through here (this program exports the name, which the
// runtime's library binds to before umockdev's) on their way to the emulation.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  using Ioctl = int (*)(int, unsigned long, ...);
  static const Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (request != EVIOCSFF || !gTimeUploads.load()) return next(fd, request, arg);
  UploadCall call;
  call.issued = Clock::now();
  const int result = next(fd, request, arg);
  call.completed = Clock::now();
  std::lock_guard<std::mutex> l(gUploadsLock);
  gUploads.push_back(call);
  return result;
}

int main(int argc, char** argv) {
  RunUnderUmockdev(argc, argv);
  EmulatedJoystick stick(JoystickModel{}, 51);
  InitDInputModule();
  InitDInputWrapModule();  // no application object: the devices have no owner here
  CreateJoysticks();
  if (!DIObject || !DIJoy1 || !DIJoy1->ForceFeedback) {
    std::fprintf(stderr, "no emulated force-feedback joystick through the dinput runtime\n");
    return 1;
  }
  // No window in front here: the stick is exclusive in the background.
  DIJoy1->SetCoopLevel(DISCL_EXCLUSIVE | DISCL_BACKGROUND);
  DIJoy1->SetPropDWord(DIPROP_AUTOCENTER, DIPROPAUTOCENTER_OFF, -1);
  if (FAILED(DIJoy1->Acquire())) {
    std::fprintf(stderr, "the emulated joystick could not be acquired\n");
    return 1;
  }

  // Vimble's effect, as its window makes it for two axes.
  static LONG data[1000];
  for (int i = 0; i < 1000; ++i) data[i] = (i / 100) % 2 == 1 ? 10000 : -10000;
  CustomForceEffect vimble(2, 100000, 1000, data, 1000000, 10000);
  const DIEFFECT& eff = vimble.eff;
  ComPtr<IDirectInputEffect> effect;
  if (FAILED(DIJoy1->FDevice->CreateEffect(GUID_CustomForce, &eff, &effect, nullptr))) {
    std::fprintf(stderr, "the custom force could not be made\n");
    return 1;
  }
  // Vimble's interval, as Vimble checks it: a play whose parameters or download failed has no
  // time to show.
  auto download = [&]() {
    return SUCCEEDED(effect->SetParameters(&eff, DIEP_TYPESPECIFICPARAMS | DIEP_NODOWNLOAD)) &&
           SUCCEEDED(effect->Download());
  };

  constexpr int Plays = 1000;
  std::vector<double> shown, bare;
  int failedDownloads = 0, failedBare = 0;
  for (int i = 0; i < Plays; ++i) {
    effect->Unload();
    const auto t0 = Clock::now();
    const bool ok = download();
    const auto t1 = Clock::now();
    if (ok)
      shown.push_back(Us(t1 - t0));
    else
      ++failedDownloads;
  }
  // The bare upload on a file of its own, so the runtime's effect table is not in the way.
  const int rw = open(stick.Devnode().c_str(), O_RDWR | O_NONBLOCK);
  if (rw < 0) {
    std::perror("open the emulated joystick");
    failedBare = Plays;
  }
  for (int i = 0; rw >= 0 && i < Plays; ++i) {
    ff_effect k{};
    k.type = FF_CONSTANT;
    k.id = -1;
    k.u.constant.level = -32767;
    k.replay.length = 1000;
    const auto t0 = Clock::now();
    const int r = ioctl(rw, EVIOCSFF, &k);
    const auto t1 = Clock::now();
    if (r < 0) {
      ++failedBare;
      continue;
    }
    bare.push_back(Us(t1 - t0));
    ioctl(rw, EVIOCRMFF, static_cast<long>(k.id));
  }
  if (rw >= 0) close(rw);

  // The steps: each play's uploads from its start, step k due k periods after the start. Step 0
  // is the start's own upload, steps 1 to 9 the stepper's; the play ends at the tenth period.
  constexpr int StepPlays = 20, StepsPerPlay = 10;
  std::vector<double> issued, completed;
  int failedPlays = 0, missingSteps = 0;
  for (int p = 0; p < StepPlays; ++p) {
    effect->Unload();
    if (!download()) {
      ++failedPlays;
      missingSteps += StepsPerPlay;
      continue;
    }
    {
      std::lock_guard<std::mutex> l(gUploadsLock);
      gUploads.clear();
    }
    // The play's own writes: its start, then the stepper's stop after its last upload.
    const size_t writes = stick.Writes().size();
    gTimeUploads = true;
    const auto start = Clock::now();
    const HRESULT started = effect->Start(1, 0);
    std::vector<UploadCall> calls;
    if (SUCCEEDED(started)) {
      stick.WaitFor(
          [&] {
            const auto w = stick.Writes();
            return w.size() > writes + 1 && w.back().value == 0;
          },
          std::chrono::seconds(5));
    }
    gTimeUploads = false;
    {
      std::lock_guard<std::mutex> l(gUploadsLock);
      calls = gUploads;
    }
    if (FAILED(started)) ++failedPlays;
    const int got = static_cast<int>(std::min<size_t>(calls.size(), StepsPerPlay));
    missingSteps += StepsPerPlay - got;
    for (int k = 0; k < got; ++k) {
      const auto due = start + std::chrono::milliseconds(100 * k);
      issued.push_back(Ms(calls[k].issued - due));
      completed.push_back(Ms(calls[k].completed - due));
    }
    effect->Stop();
  }
  effect = nullptr;

  const Figures fShown = Summarise(shown), fBare = Summarise(bare), fIssued = Summarise(issued),
                fCompleted = Summarise(completed);
  std::printf("%-48s %9s %9s %9s %7s\n", "call (us)", "p50", "p99", "max", "samples");
  std::printf("%-48s %9.1f %9.1f %9.1f %7zu\n", "SetParameters(no download) + Download, 1000x2",
              fShown.p50, fShown.p99, fShown.max, fShown.n);
  std::printf("%-48s %9.1f %9.1f %9.1f %7zu\n", "bare EVIOCSFF of one effect (baseline)", fBare.p50,
              fBare.p99, fBare.max, fBare.n);
  std::printf("\n%-48s %9s %9s %9s %7s\n", "emulated custom force, lateness on the 100 ms grid",
              "p50", "p99", "max", "samples");
  std::printf("%-48s %9.3f %9.3f %9.3f %7zu\n", "  step's upload issued (ms)", fIssued.p50,
              fIssued.p99, fIssued.max, fIssued.n);
  std::printf("%-48s %9.3f %9.3f %9.3f %7zu\n", "  step's upload completed, device's cost in (ms)",
              fCompleted.p50, fCompleted.p99, fCompleted.max, fCompleted.n);
  std::printf("\n");

  if (failedDownloads)
    std::printf("failed: %d of %d downloads as Vimble times them\n", failedDownloads, Plays);
  if (failedBare) std::printf("failed: %d of %d bare uploads\n", failedBare, Plays);
  if (failedPlays) std::printf("failed: %d of %d timed plays\n", failedPlays, StepPlays);
  if (missingSteps)
    std::printf("missing: %d of %d steps\n", missingSteps, StepPlays * StepsPerPlay);
  // A goal that rests on failed or missing samples is missed, whatever the rest shows.
  Goals goals;
  goals.AtMost("shown interval p99 / bare EVIOCSFF p99", Ratio(fShown.p99, fBare.p99), 3,
               fShown.n + fBare.n, 2 * Plays, 2);
  goals.AtMost("custom force step upload issued, lateness p99 ms", fIssued.p99, 1, fIssued,
               StepPlays * StepsPerPlay);
  FinalizeDInputWrapModule();
  FinalizeDInputModule();
  return goals.ExitStatus();
}
