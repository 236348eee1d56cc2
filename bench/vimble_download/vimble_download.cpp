// What Vimble shows as the download time, beside the system call it rests on, on a joystick
// emulated by umockdev (the benchmark runs itself again under umockdev's preload):
//   - the interval Vimble times (SetParameters without download, then Download, of its custom
//     force: 1000 samples, two channels) beside a bare EVIOCSFF of one effect, over 1000 plays;
//   - the emulated custom force's steps (a constant force stepped every sample period, since no
//     Linux driver offers a custom force): each step's lateness against its 100 ms grid.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "input/DInput.h"
#include "input/DInputWrap.h"
#include "tests/platform/dinput/Effects.h"
#include "tests/platform/dinput/EmulatedJoystick.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
};

Figures Percentiles(std::vector<double> v) {
  Figures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.p50 = v[v.size() / 2];
  f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  f.max = v.back();
  return f;
}

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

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
  DIJoy1->Acquire();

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

  constexpr int Plays = 1000;
  std::vector<double> shown, bare;
  for (int i = 0; i < Plays; ++i) {
    effect->Unload();
    const auto t0 = Clock::now();
    effect->SetParameters(&eff, DIEP_TYPESPECIFICPARAMS | DIEP_NODOWNLOAD);
    effect->Download();
    shown.push_back(Us(Clock::now() - t0));
  }
  // The bare upload on a file of its own, so the runtime's effect table is not in the way.
  const int rw = open(stick.Devnode().c_str(), O_RDWR | O_NONBLOCK);
  for (int i = 0; i < Plays; ++i) {
    ff_effect k{};
    k.type = FF_CONSTANT;
    k.id = -1;
    k.u.constant.level = -32767;
    k.replay.length = 1000;
    const auto t0 = Clock::now();
    ioctl(rw, EVIOCSFF, &k);
    bare.push_back(Us(Clock::now() - t0));
    ioctl(rw, EVIOCRMFF, static_cast<long>(k.id));
  }
  close(rw);

  // The steps: each play's uploads after its start, against start + k x 100 ms.
  constexpr int StepPlays = 10;
  std::vector<double> lateness;
  for (int p = 0; p < StepPlays; ++p) {
    effect->Unload();
    effect->SetParameters(&eff, DIEP_TYPESPECIFICPARAMS | DIEP_NODOWNLOAD);
    effect->Download();
    const size_t before = stick.Uploads().size();
    const auto start = Clock::now();
    effect->Start(1, 0);
    // Step 0 at the start, steps 1 to 9 a period apart; the play ends at the tenth period.
    stick.WaitFor([&] { return stick.Uploads().size() >= before + 10; }, std::chrono::seconds(5));
    effect->Stop();
    const auto uploads = stick.Uploads();
    int k = 0;
    for (size_t i = before; i < uploads.size(); ++i, ++k) {
      // Step k of the play is due k periods after the start.
      const auto due = start + std::chrono::milliseconds(100 * k);
      lateness.push_back(std::chrono::duration<double, std::milli>(uploads[i].at - due).count());
    }
  }
  effect = nullptr;

  const Figures fShown = Percentiles(shown), fBare = Percentiles(bare),
                fLate = Percentiles(lateness);
  std::printf("%-46s %9s %9s %9s\n", "call (us)", "p50", "p99", "max");
  std::printf("%-46s %9.1f %9.1f %9.1f\n", "SetParameters(no download) + Download, 1000x2",
              fShown.p50, fShown.p99, fShown.max);
  std::printf("%-46s %9.1f %9.1f %9.1f\n", "bare EVIOCSFF of one effect (baseline)", fBare.p50,
              fBare.p99, fBare.max);
  std::printf("\n%-46s %9s %9s %9s\n", "emulated custom force, step lateness (ms)", "p50", "p99",
              "max");
  std::printf("%-46s %9.3f %9.3f %9.3f  (%zu steps)\n", "against the 100 ms grid", fLate.p50,
              fLate.p99, fLate.max, lateness.size());
  std::printf("\n");
  std::printf("goal: shown interval p99 / bare EVIOCSFF p99 = %.2f (target <= 3)\n",
              fBare.p99 > 0 ? fShown.p99 / fBare.p99 : 0);
  std::printf("goal: custom force step lateness p99 ms = %.3f (target <= 1)\n", fLate.p99);
  FinalizeDInputWrapModule();
  FinalizeDInputModule();
  return 0;
}
