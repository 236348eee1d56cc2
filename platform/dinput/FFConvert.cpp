#include "platform/dinput/FFConvert.h"

#include <cerrno>
#include <cmath>

namespace dinput {

namespace {

// Rounds num/den to the nearest, halves away from zero (den > 0).
int64_t RoundDiv(__int128 num, __int128 den) {
  const __int128 q = (num >= 0 ? num + den / 2 : num - den / 2) / den;
  return static_cast<int64_t>(q);
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi, bool* truncated) {
  if (v < lo || v > hi) {
    if (truncated) *truncated = true;
    return v < lo ? lo : hi;
  }
  return v;
}

}  // namespace

uint16_t KernelMs(DWORD us, bool infiniteIsZero, bool* truncated) {
  if (us == INFINITE) return infiniteIsZero ? 0 : 0xFFFF;
  if (us == 0) return 0;
  int64_t ms = RoundDiv(us, 1000);
  if (ms == 0) ms = 1;  // 0 would mean "forever" to the kernel
  return static_cast<uint16_t>(Clamp(ms, 1, 0xFFFF, truncated));
}

uint16_t KernelDirection(int64_t hundredths) {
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
    const bool negative = !(p.flags & DIEFF_POLAR) && p.direction[0] < 0;
    if (isX) return negative ? 27000 : 9000;
    return negative ? 0 : 18000;
  }
  if (p.flags & DIEFF_POLAR) return p.direction[0];
  // Cartesian (and spherical's first angle treated as cartesian x, y): north is negative y.
  const double x = p.direction[0];
  const double y = p.direction[1];
  if (x == 0 && y == 0) return 0;
  double deg = std::atan2(x, -y) * 18000.0 / M_PI;
  if (deg < 0) deg += 36000;
  return static_cast<int64_t>(std::llround(deg));
}

int16_t KernelLevel(int64_t value, DWORD gain, bool* truncated) {
  const int64_t g = Clamp(gain, 0, 10000, truncated);
  const int64_t v = Clamp(value, -10000, 10000, truncated);
  return static_cast<int16_t>(RoundDiv(static_cast<__int128>(v) * g * 0x7FFF, 10000LL * 10000));
}

uint16_t KernelUnsigned(int64_t value, DWORD gain, bool* truncated) {
  const int64_t g = Clamp(gain, 0, 10000, truncated);
  const int64_t v = Clamp(value, 0, 10000, truncated);
  return static_cast<uint16_t>(RoundDiv(static_cast<__int128>(v) * g * 0xFFFF, 10000LL * 10000));
}

DWORD CustomStepUs(const EffectParams& p) {
  if (p.customPeriod) return p.customPeriod;
  if (p.samplePeriod) return p.samplePeriod;
  return 1000;  // neither names a period: one sample per millisecond
}

CustomStep EmulatedCustomStep(const EffectParams& p, size_t step, bool* truncated) {
  CustomStep s{0, KernelDirection(PolarAngle(p))};
  const DWORD channels = p.customChannels ? p.customChannels : 1;
  const size_t samples = p.customSamples.size() / channels;
  if (samples == 0) return s;
  const size_t i = (step % samples) * channels;
  if (channels == 1 || p.axes.size() < 2) {
    // One channel plays along the effect's direction.
    int64_t v = p.customSamples[i];
    s.level = KernelLevel(v, p.gain, truncated);
    return s;
  }
  // Channel c drives axis c: the two make one force whose way is its own.
  const double x = p.customSamples[i + 0];
  const double y = p.customSamples[i + 1];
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
  const int16_t id = out->id;
  *out = ff_effect{};
  out->id = id;
  if (p.axes.empty()) return DIERR_INCOMPLETEEFFECT;
  out->direction = KernelDirection(PolarAngle(p));
  out->trigger.button =
      p.triggerButton == DIEB_NOTRIGGER ? 0 : static_cast<uint16_t>(p.triggerButton);
  out->trigger.interval = KernelMs(p.triggerRepeat, true, truncated);
  out->replay.length = KernelMs(p.duration, true, truncated);
  out->replay.delay = 0;

  auto envelope = [&](ff_envelope& e) {
    if (!p.hasEnvelope) return;
    e.attack_length = KernelMs(p.envelope.dwAttackTime, true, truncated);
    e.attack_level =
        static_cast<uint16_t>(KernelLevel(p.envelope.dwAttackLevel, p.gain, truncated));
    e.fade_length = KernelMs(p.envelope.dwFadeTime, true, truncated);
    e.fade_level = static_cast<uint16_t>(KernelLevel(p.envelope.dwFadeLevel, p.gain, truncated));
  };

  switch (kind) {
    case EffectKind::Spring: {
      if (p.conditions.empty()) return DIERR_INCOMPLETEEFFECT;
      out->type = FF_SPRING;
      for (size_t a = 0; a < 2; ++a) {
        // One condition for all axes, or one for each.
        const DICONDITION& c =
            p.conditions[p.conditions.size() == 1 ? 0 : std::min(a, p.conditions.size() - 1)];
        ff_condition_effect& k = out->u.condition[a];
        k.right_coeff = KernelLevel(c.lPositiveCoefficient, p.gain, truncated);
        k.left_coeff = KernelLevel(c.lNegativeCoefficient, p.gain, truncated);
        k.right_saturation = KernelUnsigned(c.dwPositiveSaturation, p.gain, truncated);
        k.left_saturation = KernelUnsigned(c.dwNegativeSaturation, p.gain, truncated);
        k.deadband = KernelUnsigned(c.lDeadBand, 10000, truncated);
        k.center = KernelLevel(c.lOffset, 10000, truncated);
      }
      return DI_OK;
    }
    case EffectKind::Triangle: {
      if (!p.hasPeriodic) return DIERR_INCOMPLETEEFFECT;
      out->type = FF_PERIODIC;
      ff_periodic_effect& k = out->u.periodic;
      k.waveform = FF_TRIANGLE;
      k.period = KernelMs(p.periodic.dwPeriod, false, truncated);
      k.magnitude = KernelLevel(p.periodic.dwMagnitude, p.gain, truncated);
      k.offset = KernelLevel(p.periodic.lOffset, p.gain, truncated);
      k.phase = KernelDirection(p.periodic.dwPhase);
      envelope(k.envelope);
      return DI_OK;
    }
    case EffectKind::Custom: {
      if (!p.hasCustom || p.customSamples.empty()) return DIERR_INCOMPLETEEFFECT;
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
      const uint64_t total = uint64_t{CustomStepUs(p)} * (p.customSamples.size() / channels);
      k.period =
          KernelMs(total > 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<DWORD>(total), false, truncated);
      k.magnitude = KernelLevel(10000, p.gain, truncated);
      envelope(k.envelope);
      return DI_OK;
    }
  }
  return DIERR_INVALIDPARAM;
}

HRESULT FromErrno(int err) {
  switch (err) {
    case 0:
      return DI_OK;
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
