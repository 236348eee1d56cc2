/*
 * Translates DirectInput's units (magnitudes to 10000, microseconds, hundredths of a degree) into
 * the kernel's 16-bit levels, milliseconds and binary angles. HowPlayed picks the way a device can
 * play a kind. Native and stepped effects go through ToKernelEffect, which fills one ff_effect
 * with the help of the small scaling functions. Rendered effects are computed instead:
 * RenderedForce gives one effect's force at a moment, the caller adds the forces up, and
 * ConstantOf turns the sum into one level and direction. The functions share only the constant
 * type table, and the converters report cut values through a flag the caller owns.
 */
#include "platform/dinput/FFConvert.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace dinput {

namespace {

// Rounds num/den to the nearest, halves away from zero (den > 0).
int64_t RoundDiv(__int128 num, __int128 den) {
  // Integer division truncates toward zero, so half the divisor is added on the number's own side
  // first: 1500/1000 gives 2 and -1500/1000 gives -2.
  const __int128 q = (num >= 0 ? num + den / 2 : num - den / 2) / den;
  return static_cast<int64_t>(q);
}

// Sets the flag but never clears it, so one flag can gather the cuts of a whole conversion; the
// caller starts it at false. A null flag is accepted.
int64_t Clamp(int64_t v, int64_t lo, int64_t hi, bool* truncated) {
  if (v < lo || v > hi) {
    if (truncated) *truncated = true;
    return v < lo ? lo : hi;
  }
  return v;
}

constexpr DWORD kEnvelope = DIEFT_FFATTACK | DIEFT_FFFADE;
constexpr DWORD kCondition = DIEFT_CONDITION | DIEFT_SATURATION | DIEFT_POSNEGCOEFFICIENTS |
                             DIEFT_POSNEGSATURATION | DIEFT_DEADBAND;

// Where a periodic effect is in its cycle (0..1) → its wave, -1..1; each starts at its phase 0 as a
// sine does.
double Wave(EffectKind kind, double cycle) {
  switch (kind) {
    case EffectKind::Sine:
      return std::sin(2 * M_PI * cycle);
    case EffectKind::Square:
      return cycle < 0.5 ? 1 : -1;
    case EffectKind::Triangle:
      // Up from 0 to 1 in the first quarter, down through 0 at the half to -1 at three quarters,
      // then back up to 0, so the pieces meet without a jump.
      if (cycle < 0.25) return 4 * cycle;
      if (cycle < 0.75) return 2 - 4 * cycle;
      return 4 * cycle - 4;
    case EffectKind::SawUp:
      return 2 * cycle - 1;
    case EffectKind::SawDown:
      return 1 - 2 * cycle;
    default:
      return 0;
  }
}

// The magnitude `m` through the envelope at `t` µs of a run of `duration` µs.
double Envelope(const EffectParams& p, double m, uint64_t t, uint64_t duration) {
  if (!p.hasEnvelope) return m;
  const DIENVELOPE& e = p.envelope;
  // The envelope's levels are unsigned, so the shaping is done on the absolute value and the sign
  // put back after.
  const double sign = m < 0 ? -1 : 1;
  const double a = std::fabs(m);
  // Linear from the attack level to the magnitude: level 2000, magnitude 10000, halfway through
  // the attack gives 6000. Tested before the fade, so the attack wins where the two overlap.
  if (e.dwAttackTime && t < e.dwAttackTime)
    return sign * (e.dwAttackLevel + (a - e.dwAttackLevel) * double(t) / e.dwAttackTime);
  // An endless run has no end to fade toward. Requiring a duration longer than the fade keeps the
  // unsigned subtraction from wrapping. With a run of 10000 µs, a fade of 4000 µs to level 0 and a
  // magnitude of 8000, t = 8000 gives 4000.
  if (e.dwFadeTime && duration != UINT64_MAX && duration > e.dwFadeTime &&
      t > duration - e.dwFadeTime)
    return sign *
           (a + (double(e.dwFadeLevel) - a) * double(t - (duration - e.dwFadeTime)) / e.dwFadeTime);
  return m;
}

}  // namespace

// ToKernelEffect looks its kernel type and waveform up here by kind, so each kind needs its row;
// the condition branch dereferences the row it finds without a check.
const EffectType kEffectTypes[12] = {
    {&GUID_ConstantForce, EffectKind::Constant, "Constant Force", DIEFT_CONSTANTFORCE | kEnvelope,
     FF_CONSTANT, 0},
    {&GUID_RampForce, EffectKind::Ramp, "Ramp Force", DIEFT_RAMPFORCE | kEnvelope, FF_RAMP, 0},
    {&GUID_Square, EffectKind::Square, "Square", DIEFT_PERIODIC | kEnvelope, FF_PERIODIC,
     FF_SQUARE},
    {&GUID_Sine, EffectKind::Sine, "Sine", DIEFT_PERIODIC | kEnvelope, FF_PERIODIC, FF_SINE},
    {&GUID_Triangle, EffectKind::Triangle, "Triangle", DIEFT_PERIODIC | kEnvelope, FF_PERIODIC,
     FF_TRIANGLE},
    {&GUID_SawtoothUp, EffectKind::SawUp, "Sawtooth Up", DIEFT_PERIODIC | kEnvelope, FF_PERIODIC,
     FF_SAW_UP},
    {&GUID_SawtoothDown, EffectKind::SawDown, "Sawtooth Down", DIEFT_PERIODIC | kEnvelope,
     FF_PERIODIC, FF_SAW_DOWN},
    {&GUID_Spring, EffectKind::Spring, "Spring", kCondition, FF_SPRING, 0},
    {&GUID_Damper, EffectKind::Damper, "Damper", kCondition, FF_DAMPER, 0},
    {&GUID_Inertia, EffectKind::Inertia, "Inertia", kCondition, FF_INERTIA, 0},
    {&GUID_Friction, EffectKind::Friction, "Friction", kCondition, FF_FRICTION, 0},
    {&GUID_CustomForce, EffectKind::Custom, "Custom Force", DIEFT_CUSTOMFORCE | kEnvelope,
     FF_PERIODIC, FF_CUSTOM},
};

// Compares the GUIDs by value, so the caller's copy matches too. The result points into the
// constant table and is not to be freed; an unknown GUID gives null.
const EffectType* EffectTypeOf(const GUID& guid) {
  for (const EffectType& t : kEffectTypes)
    if (*t.guid == guid) return &t;
  return nullptr;
}

bool IsPeriodic(EffectKind kind) {
  return kind == EffectKind::Square || kind == EffectKind::Sine || kind == EffectKind::Triangle ||
         kind == EffectKind::SawUp || kind == EffectKind::SawDown;
}
bool IsCondition(EffectKind kind) {
  return kind == EffectKind::Spring || kind == EffectKind::Damper || kind == EffectKind::Inertia ||
         kind == EffectKind::Friction;
}

namespace {
// A bit past the vector's end counts as not offered, so a short or empty vector is a valid
// argument.
bool Bit(const std::vector<bool>& ff, int bit) {
  return bit < static_cast<int>(ff.size()) && ff[bit];
}
}  // namespace

bool HasDirectionalForce(const std::vector<bool>& ff) {
  return Bit(ff, FF_SPRING) || Bit(ff, FF_CONSTANT) ||
         (Bit(ff, FF_PERIODIC) && !Bit(ff, FF_RUMBLE));
}

// The kernel's own effect is preferred wherever its bit is set; the constant force is the fallback
// for the kinds that can be stepped or computed.
Rendering HowPlayed(const EffectType& type, const std::vector<bool>& ff) {
  if (!HasDirectionalForce(ff)) return Rendering::None;
  const bool constant = Bit(ff, FF_CONSTANT);
  // A rumble pad's periodic effects are its kernel's, played on the motors without a direction.
  const bool periodic = Bit(ff, FF_PERIODIC) && !Bit(ff, FF_RUMBLE);
  switch (type.kind) {
    case EffectKind::Constant:
      return constant ? Rendering::Native : Rendering::None;
    case EffectKind::Ramp:
      if (Bit(ff, FF_RAMP)) return Rendering::Native;
      return constant ? Rendering::Rendered : Rendering::None;
    case EffectKind::Custom:
      if (periodic && Bit(ff, FF_CUSTOM)) return Rendering::Native;
      return constant ? Rendering::Stepped : Rendering::None;
    case EffectKind::Spring:
      if (Bit(ff, FF_SPRING)) return Rendering::Native;
      return constant ? Rendering::Rendered : Rendering::None;
    // No fallback on a constant force here: RenderedForce works a condition out from the axes'
    // positions alone, which is a spring's law and not that of these three.
    case EffectKind::Damper:
    case EffectKind::Inertia:
    case EffectKind::Friction:
      return Bit(ff, type.ffType) ? Rendering::Native : Rendering::None;
    default:  // the periodic effects
      if (periodic && Bit(ff, type.waveform)) return Rendering::Native;
      return constant ? Rendering::Rendered : Rendering::None;
  }
}

uint16_t KernelMs(DWORD us, bool infiniteIsZero, bool* truncated) {
  // INFINITE is not a cut, so the flag stays untouched. Where 0 would not mean "forever", as in a
  // wave's period, the longest time stands in for it.
  if (us == INFINITE) return infiniteIsZero ? 0 : 0xFFFF;
  if (us == 0) return 0;
  // 1500 µs becomes 2 ms, 300 µs rounds to 0 and is raised to 1 below, and 70 seconds is cut to
  // 65535 with the flag set.
  int64_t ms = RoundDiv(us, 1000);
  if (ms == 0) ms = 1;  // 0 would mean "forever" to the kernel
  return static_cast<uint16_t>(Clamp(ms, 1, 0xFFFF, truncated));
}

uint16_t KernelDirection(int64_t hundredths) {
  // The remainder keeps the sign of its operand, so a negative angle is moved up by one turn:
  // -9000 becomes 27000, which is 0xC000.
  int64_t a = hundredths % 36000;
  if (a < 0) a += 36000;
  return static_cast<uint16_t>(RoundDiv(static_cast<__int128>(a) * 0x10000, 36000) & 0xFFFF);
}

int64_t PolarAngle(const EffectParams& p) {
  if (p.direction.empty()) return 0;
  if (p.axes.size() == 1 || p.direction.size() == 1) {
    // One axis: the force lies along it, X east-west, Y north-south. A polar angle has no plane
    // to turn in and means the axis's own way; a cartesian value's sign says which way.
    const bool isX = p.axes.empty() || p.axes[0] == 0;
    // A cartesian -1 on X gives 27000 (west) and on Y gives 0 (north); in polar form the value is
    // ignored and the result is east or south.
    const bool negative = !(p.flags & DIEFF_POLAR) && p.direction[0] < 0;
    if (isX) return negative ? 27000 : 9000;
    return negative ? 0 : 18000;
  }
  // Returned as given, even negative or beyond a full turn; KernelDirection brings it into range.
  if (p.flags & DIEFF_POLAR) return p.direction[0];
  // Cartesian (and spherical's first angle treated as cartesian x, y): north is negative y.
  const double x = p.direction[0];
  const double y = p.direction[1];
  // Without this, atan2(0, -0.0) would answer a half-turn and a null vector would point south.
  if (x == 0 && y == 0) return 0;
  // Passing x first and -y second measures clockwise from north: (1, 0) gives 9000, (0, 1) gives
  // 18000, and (-1, 0) gives -9000, made 27000 below.
  double deg = std::atan2(x, -y) * 18000.0 / M_PI;
  if (deg < 0) deg += 36000;
  return static_cast<int64_t>(std::llround(deg));
}

int16_t KernelLevel(int64_t value, DWORD gain, bool* truncated) {
  // Value and gain are cut separately before they are multiplied, so an excessive value cannot
  // make up for a low gain. Full value at gain 5000 gives 16384.
  const int64_t g = Clamp(gain, 0, 10000, truncated);
  const int64_t v = Clamp(value, -10000, 10000, truncated);
  return static_cast<int16_t>(
      RoundDiv(static_cast<__int128>(v) * g * 0x7FFF, __int128{10000} * 10000));
}

uint16_t KernelUnsigned(int64_t value, DWORD gain, bool* truncated) {
  // As KernelLevel, but a negative value is cut to 0 and full scale is 0xFFFF: 5000 at full gain
  // gives 32768.
  const int64_t g = Clamp(gain, 0, 10000, truncated);
  const int64_t v = Clamp(value, 0, 10000, truncated);
  return static_cast<uint16_t>(
      RoundDiv(static_cast<__int128>(v) * g * 0xFFFF, __int128{10000} * 10000));
}

// Never returns 0, so neither the stepping nor the native waveform's total period ends up with a
// step of no length.
DWORD CustomStepUs(const EffectParams& p) {
  if (p.customPeriod) return p.customPeriod;
  if (p.samplePeriod) return p.samplePeriod;
  return 1000;  // neither names a period: one sample per millisecond
}

CustomStep EmulatedCustomStep(const EffectParams& p, size_t step, bool* truncated) {
  CustomStep s{0, KernelDirection(PolarAngle(p))};
  const DWORD channels = p.customChannels ? p.customChannels : 1;
  // Counts whole frames of one sample per channel; a partial frame at the end is dropped, so 7
  // values on 2 channels make 3 frames.
  const size_t samples = p.customSamples.size() / channels;
  if (samples == 0) return s;
  // The step number may grow without end, as the samples repeat: with 3 frames of 2 channels, step
  // 4 is frame 1 and starts at index 2.
  const size_t i = (step % samples) * channels;
  // With fewer than two axes, only the first channel of each frame is played.
  if (channels == 1 || p.axes.size() < 2) {
    // One channel plays along the effect's direction.
    int64_t v = p.customSamples[i];
    s.level = KernelLevel(v, p.gain, truncated);
    return s;
  }
  // Channel c drives axis c: the two make one force whose way is its own.
  const double x = p.customSamples[i + 0];
  const double y = p.customSamples[i + 1];
  // Samples 3000 and -4000 make a force of 5000 at 3687, about 37 degrees east of north. Two full
  // channels make 14142, which KernelLevel cuts to 10000 and flags.
  const int64_t magnitude = std::llround(std::hypot(x, y));
  if (magnitude == 0) return s;
  double deg = std::atan2(x, -y) * 18000.0 / M_PI;
  if (deg < 0) deg += 36000;
  s.direction = KernelDirection(std::llround(deg));
  s.level = KernelLevel(magnitude, p.gain, truncated);
  return s;
}

HRESULT ToKernelEffect(EffectKind kind, bool emulated, const EffectParams& p, size_t step,
                       ff_effect* out, bool* truncated) {
  // The id survives the reset because EVIOCSFF reads it: -1 asks for a new slot, another value
  // updates the effect in that slot.
  const int16_t id = out->id;
  *out = ff_effect{};
  out->id = id;
  // From here on a failure leaves `out` partly filled, so it is only fit for use after DI_OK.
  if (p.axes.empty()) return DIERR_INCOMPLETEEFFECT;
  out->direction = KernelDirection(PolarAngle(p));
  out->trigger.button =
      p.triggerButton == DIEB_NOTRIGGER ? 0 : static_cast<uint16_t>(p.triggerButton);
  out->trigger.interval = KernelMs(p.triggerRepeat, true, truncated);
  out->replay.length = KernelMs(p.duration, true, truncated);
  out->replay.delay = 0;

  // Without an envelope the record keeps the zeros of the reset. The levels take the same gain as
  // the force, so the envelope keeps its proportions to it.
  auto envelope = [&](ff_envelope& e) {
    if (!p.hasEnvelope) return;
    e.attack_length = KernelMs(p.envelope.dwAttackTime, true, truncated);
    e.attack_level =
        static_cast<uint16_t>(KernelLevel(p.envelope.dwAttackLevel, p.gain, truncated));
    e.fade_length = KernelMs(p.envelope.dwFadeTime, true, truncated);
    e.fade_level = static_cast<uint16_t>(KernelLevel(p.envelope.dwFadeLevel, p.gain, truncated));
  };

  if (IsCondition(kind)) {
    if (p.conditions.empty()) return DIERR_INCOMPLETEEFFECT;
    const EffectType* t = nullptr;
    for (const EffectType& e : kEffectTypes)
      if (e.kind == kind) t = &e;
    out->type = static_cast<uint16_t>(t->ffType);
    for (size_t a = 0; a < 2; ++a) {
      // One condition for all axes, or one for each.
      const DICONDITION& c =
          p.conditions[p.conditions.size() == 1 ? 0 : std::min(a, p.conditions.size() - 1)];
      ff_condition_effect& k = out->u.condition[a];
      k.right_coeff = KernelLevel(c.lPositiveCoefficient, p.gain, truncated);
      k.left_coeff = KernelLevel(c.lNegativeCoefficient, p.gain, truncated);
      k.right_saturation = KernelUnsigned(c.dwPositiveSaturation, p.gain, truncated);
      k.left_saturation = KernelUnsigned(c.dwNegativeSaturation, p.gain, truncated);
      // The dead band and the centre are positions, not forces, so they are converted at full
      // gain; the effect's gain must not move them.
      k.deadband = KernelUnsigned(c.lDeadBand, 10000, truncated);
      k.center = KernelLevel(c.lOffset, 10000, truncated);
    }
    return DI_OK;
  }
  if (IsPeriodic(kind)) {
    if (!p.hasPeriodic) return DIERR_INCOMPLETEEFFECT;
    out->type = FF_PERIODIC;
    ff_periodic_effect& k = out->u.periodic;
    for (const EffectType& e : kEffectTypes)
      if (e.kind == kind) k.waveform = static_cast<uint16_t>(e.waveform);
    // Asks for no zero here: an infinite period becomes the longest one, 65535 ms.
    k.period = KernelMs(p.periodic.dwPeriod, false, truncated);
    k.magnitude = KernelLevel(p.periodic.dwMagnitude, p.gain, truncated);
    k.offset = KernelLevel(p.periodic.lOffset, p.gain, truncated);
    // A phase has the same unit and full turn as a direction, so a quarter cycle of 9000 becomes
    // 0x4000.
    k.phase = KernelDirection(p.periodic.dwPhase);
    envelope(k.envelope);
    return DI_OK;
  }
  switch (kind) {
    case EffectKind::Constant:
      if (!p.hasConstant) return DIERR_INCOMPLETEEFFECT;
      out->type = FF_CONSTANT;
      out->u.constant.level = KernelLevel(p.constant, p.gain, truncated);
      envelope(out->u.constant.envelope);
      return DI_OK;
    case EffectKind::Ramp:
      if (!p.hasRamp) return DIERR_INCOMPLETEEFFECT;
      out->type = FF_RAMP;
      out->u.ramp.start_level = KernelLevel(p.ramp.lStart, p.gain, truncated);
      out->u.ramp.end_level = KernelLevel(p.ramp.lEnd, p.gain, truncated);
      envelope(out->u.ramp.envelope);
      return DI_OK;
    case EffectKind::Custom: {
      if (!p.hasCustom || p.customSamples.empty()) return DIERR_INCOMPLETEEFFECT;
      // Called again with the same id for each step, this rewrites the constant force in place
      // with the next sample's level and direction.
      if (emulated) {
        out->type = FF_CONSTANT;
        const CustomStep s = EmulatedCustomStep(p, step, truncated);
        out->direction = s.direction;
        out->u.constant.level = s.level;
        // The steps are the runtime's: the kernel holds each until the next (or the stop).
        out->replay.length = 0;
        return DI_OK;
      }
      // The device's own custom waveform; the caller points custom_data at the samples.
      out->type = FF_PERIODIC;
      ff_periodic_effect& k = out->u.periodic;
      k.waveform = FF_CUSTOM;
      const DWORD channels = p.customChannels ? p.customChannels : 1;
      // The kernel wants the period of the whole waveform, not of one sample: 250 frames of 1000
      // µs make 250 ms. The product is 64-bit and capped just below INFINITE, so that KernelMs
      // treats an overlong one as a cut and flags it.
      const uint64_t total = uint64_t{CustomStepUs(p)} * (p.customSamples.size() / channels);
      k.period =
          KernelMs(total > 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<DWORD>(total), false, truncated);
      // The samples carry the shape, so the magnitude is full scale and only the gain lowers it.
      k.magnitude = KernelLevel(10000, p.gain, truncated);
      envelope(k.envelope);
      return DI_OK;
    }
    default:
      break;
  }
  return DIERR_INVALIDPARAM;
}

// The run ends exactly at duration times iterations: three runs of 500000 µs end at 1500000. A
// zero duration or count has ended at once. The product of two 32-bit values fits its 64 bits.
bool RenderedEnded(const EffectParams& p, DWORD iterations, uint64_t elapsedUs) {
  if (p.duration == INFINITE || iterations == INFINITE) return false;
  return elapsedUs >= uint64_t{p.duration} * iterations;
}

// Knows nothing of iterations and would repeat for ever; the caller asks RenderedEnded first.
// Parameters that the kind needs but lacks give no force.
Force RenderedForce(EffectKind kind, const EffectParams& p, uint64_t elapsedUs,
                    const AxisPositions& axes) {
  Force f;
  const double gain = std::min<DWORD>(p.gain, 10000) / 10000.0;
  if (IsCondition(kind)) {
    // Per axis: coefficient × (position − centre) beyond the dead band, within the saturation
    // (0 taken as none: a spring that gives no force is no spring), pushing back to the centre.
    for (size_t i = 0; i < p.axes.size() && !p.conditions.empty(); ++i) {
      // When there are fewer conditions than axes, the last one serves the remaining axes.
      const DICONDITION& c = p.conditions[std::min(i, p.conditions.size() - 1)];
      const double pos = p.axes[i] == 0 ? axes.x : axes.y;
      const double d = pos - c.lOffset;
      const double band = std::clamp<double>(c.lDeadBand, 0, 10000);
      if (std::fabs(d) <= band) continue;
      // Measured from the band's edge, so the force starts at 0 there instead of jumping. With
      // centre 0, band 1000, position 3000 and coefficient 5000, the 2000 beyond gives a force of
      // 1000.
      const double beyond = d > 0 ? d - band : d + band;
      const double coefficient = d > 0 ? c.lPositiveCoefficient : c.lNegativeCoefficient;
      const DWORD sat = d > 0 ? c.dwPositiveSaturation : c.dwNegativeSaturation;
      const double limit = sat == 0 || sat > 10000 ? 10000 : sat;
      const double force = std::clamp(coefficient * beyond / 10000, -limit, limit) * gain;
      (p.axes[i] == 0 ? f.x : f.y) += force;
    }
    return f;
  }
  const uint64_t duration = p.duration == INFINITE ? UINT64_MAX : p.duration;
  // Time within the current run, so each repetition restarts the envelope, wave and ramp: 1200000
  // µs into runs of 500000 is 200000. A zero duration is kept away from the modulo.
  const uint64_t t = duration == UINT64_MAX || duration == 0 ? elapsedUs : elapsedUs % duration;
  double v = 0;
  if (IsPeriodic(kind)) {
    if (!p.hasPeriodic) return f;
    const double m = Envelope(p, std::min<DWORD>(p.periodic.dwMagnitude, 10000), t, duration);
    // A zero period is taken as 1 µs to avoid dividing by zero.
    const double period = p.periodic.dwPeriod ? p.periodic.dwPeriod : 1;
    // Only the fraction of a cycle counts: 125000 µs of a 100000 µs period with a phase of 9000 is
    // 1.25 + 0.25, hence 0.5.
    double cycle = std::fmod(double(t) / period + p.periodic.dwPhase / 36000.0, 1.0);
    if (cycle < 0) cycle += 1;
    // The offset is added after the envelope, which shapes the wave alone.
    v = p.periodic.lOffset + m * Wave(kind, cycle);
  } else if (kind == EffectKind::Ramp) {
    if (!p.hasRamp) return f;
    // An endless ramp has no share to advance by and stays at its start. From -10000 to 10000, a
    // quarter of the run gives -5000.
    const double share = duration == UINT64_MAX || duration == 0 ? 0 : double(t) / double(duration);
    v = Envelope(p, p.ramp.lStart + (double(p.ramp.lEnd) - p.ramp.lStart) * share, t, duration);
  } else {
    return f;
  }
  // Offset and wave together can pass the range, so the sum is cut before the gain: 15000 at gain
  // 5000 gives 5000, not 7500.
  v = std::clamp(v, -10000.0, 10000.0) * gain;
  // Along the effect's direction: an angle θ from north is the vector (sin θ, −cos θ).
  const double angle = double(PolarAngle(p)) * M_PI / 18000;
  f.x = v * std::sin(angle);
  f.y = -v * std::cos(angle);
  return f;
}

CustomStep ConstantOf(Force sum, DWORD deviceGain, uint16_t previous) {
  const double g = std::min<DWORD>(deviceGain, 10000) / 10000.0;
  double magnitude = std::hypot(sum.x, sum.y) * g;
  // Tested on the kernel's scale: a force that would round to level 0 counts as none, and its
  // meaningless angle does not replace the previous direction.
  if (std::llround(magnitude * 0x7FFF / 10000) == 0) return {0, previous};
  int64_t hundredths = std::llround(std::atan2(sum.x, -sum.y) * 18000 / M_PI);
  if (hundredths < 0) hundredths += 36000;
  // The opposite way with the opposite sign is the same force: 4000 from 27000 becomes -4000 from
  // 9000.
  if (hundredths >= 18000) {
    hundredths -= 18000;
    magnitude = -magnitude;
  }
  // The sum is clipped just below without a report, so this flag only satisfies KernelLevel. The
  // gain passed is full because the device's gain is already in the magnitude.
  bool truncated = false;
  return {KernelLevel(std::llround(std::clamp(magnitude, -10000.0, 10000.0)), 10000, &truncated),
          KernelDirection(hundredths)};
}

// Expects the positive errno value; a negated one would fall through to DIERR_GENERIC.
HRESULT FromErrno(int err) {
  switch (err) {
    case 0:
      return DI_OK;
    // The kernel's effect table has no free slot.
    case ENOSPC:
      return DIERR_DEVICEFULL;
    case EINVAL:
      return DIERR_INVALIDPARAM;
    case ENOSYS:
    case EOPNOTSUPP:
    case ENOTTY:
      return DIERR_UNSUPPORTED;
    case EACCES:
    case EPERM:
      return DIERR_NOTEXCLUSIVEACQUIRED;
    case EBUSY:
      return DIERR_OTHERAPPHASPRIO;
    case ENOMEM:
      return DIERR_OUTOFMEMORY;
    case ENODEV:
    case ENXIO:
      return DIERR_INPUTLOST;
    case EIO:
    default:
      return DIERR_GENERIC;
  }
}

}  // namespace dinput
