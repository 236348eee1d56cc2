// From DirectInput's effect records to the kernel's force-feedback records, and from the kernel's
// error numbers to DirectInput's codes. Pure functions: the runtime's effects and the tests use
// them alike.
#ifndef PLATFORM_DINPUT_FFCONVERT_H
#define PLATFORM_DINPUT_FFCONVERT_H

#include <linux/input.h>

#include <cstdint>
#include <vector>

#include "platform/dinput/DInputApi.h"

namespace dinput {

// The kinds of effect the runtime makes.
enum class EffectKind {
  Constant,
  Ramp,
  Square,
  Sine,
  Triangle,
  SawUp,
  SawDown,
  Spring,
  Damper,
  Inertia,
  Friction,
  Custom
};

// One effect type as DirectInput names it and the kernel plays it.
struct EffectType {
  const GUID* guid;
  EffectKind kind;
  const char* name;
  DWORD dieft;   // DIEFT_ type and the parameters it honours
  int ffType;    // the kernel's effect type
  int waveform;  // a periodic effect's kernel waveform, else 0
};
// Every type, in DirectInput's order of the GUIDs.
extern const EffectType kEffectTypes[12];
const EffectType* EffectTypeOf(const GUID& guid);
bool IsPeriodic(EffectKind kind);
bool IsCondition(EffectKind kind);

// How a device with the kernel's FF_ bits `ff` plays a type.
enum class Rendering {
  None,      // not at all
  Native,    // the kernel's own effect
  Stepped,   // the custom force: a constant force stepped through the samples
  Rendered,  // a constant force the runtime computes at each axis event (and each ms, if timed)
};
// The device renders directional forces: a spring, a constant force, or periodic effects on a
// force motor. A pad with rumble motors alone (whose kernel may emulate periodic effects on them)
// has no force feedback in DirectInput's sense.
bool HasDirectionalForce(const std::vector<bool>& ff);
Rendering HowPlayed(const EffectType& type, const std::vector<bool>& ff);

// What an effect holds of its DIEFFECT between calls (the caller's arrays are copied).
struct EffectParams {
  DWORD flags = 0;  // DIEFF_ coordinate flags
  DWORD duration = INFINITE;
  DWORD samplePeriod = 0;
  DWORD gain = 10000;
  DWORD triggerButton = DIEB_NOTRIGGER;  // an evdev key code once resolved, else DIEB_NOTRIGGER
  DWORD triggerRepeat = 0;
  std::vector<DWORD> axes;  // which kernel axis each entry is: 0 for X, 1 for Y
  std::vector<LONG> direction;
  bool hasEnvelope = false;
  DIENVELOPE envelope{};
  std::vector<DICONDITION> conditions;
  bool hasPeriodic = false;
  DIPERIODIC periodic{};
  bool hasConstant = false;
  LONG constant = 0;
  bool hasRamp = false;
  DIRAMPFORCE ramp{};
  DWORD customChannels = 0;
  DWORD customPeriod = 0;
  std::vector<LONG> customSamples;
  bool hasCustom = false;
};

// µs → the kernel's u16 milliseconds, rounded to the nearest; INFINITE → 0 (the kernel's
// "forever"); a non-zero time never becomes 0; beyond 65535 ms it is cut (truncated set).
uint16_t KernelMs(DWORD us, bool infiniteIsZero, bool* truncated);
// A polar angle in hundredths of a degree clockwise from north → the kernel's direction
// (0x0000 down the stick's way of north, 0x4000 east... a full turn is 0x10000), any angle.
uint16_t KernelDirection(int64_t hundredths);
// The polar angle of the effect: polar as given, cartesian turned into an angle; on one axis
// along that axis, its own way in polar form, the way of the value's sign in cartesian form.
int64_t PolarAngle(const EffectParams& p);
// A signed DirectInput magnitude (-10000..10000) times gain/10000 → -0x7FFF..0x7FFF.
int16_t KernelLevel(int64_t value, DWORD gain, bool* truncated);
// An unsigned one (0..10000) times gain/10000 → 0..0xFFFF (saturations, dead bands).
uint16_t KernelUnsigned(int64_t value, DWORD gain, bool* truncated);

// Fills `out` (type, direction, replay, trigger, the type's record) from the parameters. For the
// emulated custom force this is the constant force of sample `step`. Returns DIERR_INCOMPLETEEFFECT
// when what the kind needs is missing.
HRESULT ToKernelEffect(EffectKind kind, bool emulated, const EffectParams& p, size_t step,
                       ff_effect* out, bool* truncated);

// The step the emulated custom force plays at sample `step`: its level and direction.
struct CustomStep {
  int16_t level;
  uint16_t direction;
};
CustomStep EmulatedCustomStep(const EffectParams& p, size_t step, bool* truncated);
// µs between steps of the emulated custom force.
DWORD CustomStepUs(const EffectParams& p);

// The axes as a rendered effect sees them: X and Y in -10000..10000 of their range, centre 0.
struct AxisPositions {
  double x = 0;
  double y = 0;
};
// A force as the custom force's two channels give one: x east, y south, the way it comes from
// (DirectInput's convention: a force from the east pushes the stick west), in -10000..10000.
struct Force {
  double x = 0;
  double y = 0;
};
// The force of a rendered effect `elapsedUs` after its start (the effect's gain applied, the
// device's not): a condition from the axes' positions, a periodic effect or ramp along its
// direction with its envelope. Nothing once `iterations` runs of its duration are over.
Force RenderedForce(EffectKind kind, const EffectParams& p, uint64_t elapsedUs,
                    const AxisPositions& axes);
// Whether a rendered effect started `elapsedUs` ago with `iterations` has ended.
bool RenderedEnded(const EffectParams& p, DWORD iterations, uint64_t elapsedUs);
// The sum of rendered forces as one kernel constant force, times the device's gain, clipped at
// its range. Its way is kept to a half-turn (0x0000..0x7FFF) with a signed level, so a force on
// one axis keeps its direction while its sign changes; no force keeps `previous`.
CustomStep ConstantOf(Force sum, DWORD deviceGain, uint16_t previous);

// An errno of the kernel's force-feedback or grab calls → DirectInput's code.
HRESULT FromErrno(int err);

}  // namespace dinput

#endif
