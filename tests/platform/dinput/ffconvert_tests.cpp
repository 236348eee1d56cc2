// The unit conversions from DirectInput's effect records to the kernel's, at their edges.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dinput/FFConvert.h"

namespace dinput {
namespace {

TEST(FFConvert, TimesInMicrosecondsBecomeKernelMilliseconds) {
  struct Case {
    DWORD us;
    uint16_t ms;
    bool truncated;
  };
  const Case cases[] = {
      {INFINITE, 0, false},
      {0, 0, false},
      {1, 1, false},  // never "forever"
      {499, 1, false},
      {1499, 1, false},
      {1500, 2, false},
      {300000, 300, false},
      {65535000, 65535, false},
      {65535500, 65535, true},
      {INFINITE - 1, 65535, true},
  };
  for (const Case& c : cases) {
    bool t = false;
    EXPECT_EQ(KernelMs(c.us, true, &t), c.ms) << c.us;
    EXPECT_EQ(t, c.truncated) << c.us;
  }
}

TEST(FFConvert, PolarAnglesBecomeKernelDirections) {
  const std::pair<int64_t, uint16_t> cases[] = {
      {0, 0},          {9000, 0x4000}, {18000, 0x8000}, {27000, 0xC000},
      {35999, 0xFFFE}, {36000, 0},     {-9000, 0xC000}, {45000, 0x4000},
      {-36000 * 5, 0}, {4500, 0x2000}, {1, 2},
  };
  for (const auto& [angle, dir] : cases) EXPECT_EQ(KernelDirection(angle), dir) << angle;
}

TEST(FFConvert, CartesianAndOneAxisDirections) {
  EffectParams p;
  p.flags = DIEFF_CARTESIAN;
  p.axes = {0, 1};
  const std::tuple<LONG, LONG, int64_t> cases[] = {{1, 0, 9000},   {0, -1, 0},    {0, 1, 18000},
                                                   {-1, 0, 27000}, {1, -1, 4500}, {0, 0, 0}};
  for (const auto& [x, y, angle] : cases) {
    p.direction = {x, y};
    EXPECT_EQ(PolarAngle(p), angle) << x << "," << y;
  }
  // One axis: along it, polar as the axis's own way (any angle), cartesian by the sign.
  struct OneAxis {
    DWORD coords;
    DWORD axis;  // 0 X, 1 Y
    LONG value;
    int64_t angle;
  };
  const OneAxis one[] = {
      {DIEFF_CARTESIAN, 0, 1, 9000},  {DIEFF_CARTESIAN, 0, -1, 27000},
      {DIEFF_CARTESIAN, 1, 5, 18000}, {DIEFF_CARTESIAN, 1, -3, 0},
      {DIEFF_POLAR, 0, 9000, 9000},   {DIEFF_POLAR, 0, 0, 9000},
      {DIEFF_POLAR, 0, 27000, 9000},  {DIEFF_POLAR, 1, 9000, 18000},
  };
  for (const OneAxis& c : one) {
    p.flags = c.coords;
    p.axes = {c.axis};
    p.direction = {c.value};
    EXPECT_EQ(PolarAngle(p), c.angle) << c.coords << " axis " << c.axis << " value " << c.value;
  }
}

TEST(FFConvert, MagnitudesScaledByGainAndClamped) {
  struct Case {
    int64_t value;
    DWORD gain;
    int16_t level;
    bool truncated;
  };
  const Case cases[] = {
      {10000, 10000, 0x7FFF, false}, {-10000, 10000, -0x7FFF, false},
      {5000, 10000, 16384, false},   {10000, 5000, 16384, false},
      {1, 10000, 3, false},          {0, 10000, 0, false},
      {20000, 10000, 0x7FFF, true},  {10000, 20000, 0x7FFF, true},
  };
  for (const Case& c : cases) {
    bool t = false;
    EXPECT_EQ(KernelLevel(c.value, c.gain, &t), c.level) << c.value << " gain " << c.gain;
    EXPECT_EQ(t, c.truncated);
  }
  bool t = false;
  EXPECT_EQ(KernelUnsigned(10000, 10000, &t), 0xFFFF);
  EXPECT_EQ(KernelUnsigned(-5, 10000, &t), 0);
  EXPECT_TRUE(t);
}

TEST(FFConvert, IncompleteEffectsAreRefused) {
  EffectParams p;
  ff_effect k{};
  bool t = false;
  EXPECT_EQ(ToKernelEffect(EffectKind::Spring, false, p, 0, &k, &t), DIERR_INCOMPLETEEFFECT);
  p.axes = {0, 1};
  EXPECT_EQ(ToKernelEffect(EffectKind::Spring, false, p, 0, &k, &t), DIERR_INCOMPLETEEFFECT);
  EXPECT_EQ(ToKernelEffect(EffectKind::Triangle, false, p, 0, &k, &t), DIERR_INCOMPLETEEFFECT);
  EXPECT_EQ(ToKernelEffect(EffectKind::Custom, true, p, 0, &k, &t), DIERR_INCOMPLETEEFFECT);
  // One condition serves both axes.
  p.conditions = {{100, 10000, -10000, 10000, 5000, 2000}};
  ASSERT_EQ(ToKernelEffect(EffectKind::Spring, false, p, 0, &k, &t), DI_OK);
  for (const ff_condition_effect& c : k.u.condition) {
    EXPECT_EQ(c.center, 328);
    EXPECT_EQ(c.right_coeff, 0x7FFF);
    EXPECT_EQ(c.left_coeff, -0x7FFF);
    EXPECT_EQ(c.right_saturation, 0xFFFF);
    EXPECT_EQ(c.left_saturation, 0x8000);
    EXPECT_EQ(c.deadband, 13107);
  }
}

TEST(FFConvert, TwoChannelCustomSamplesMakeOneForce) {
  EffectParams p;
  p.axes = {0, 1};
  p.customChannels = 2;
  p.customSamples = {10000, 0, 0, -10000, 3000, 4000};
  p.hasCustom = true;
  bool t = false;
  const CustomStep east = EmulatedCustomStep(p, 0, &t);
  EXPECT_EQ(east.direction, 0x4000);
  EXPECT_EQ(east.level, 0x7FFF);
  EXPECT_EQ(EmulatedCustomStep(p, 1, &t).direction, 0);  // negative Y: north
  EXPECT_EQ(EmulatedCustomStep(p, 2, &t).level, KernelLevel(5000, 10000, &t));
  EXPECT_EQ(EmulatedCustomStep(p, 3, &t).direction, 0x4000);  // the samples repeat
}

// The spring rendered on a constant force, one axis: positions in, forces out.
TEST(FFConvert, RenderedSpringAtItsEdges) {
  struct Case {
    DICONDITION c;  // offset, +coefficient, -coefficient, +saturation, -saturation, dead band
    DWORD gain;
    double position;
    double force;
  };
  const Case cases[] = {
      {{0, 1000, 1000, 0, 0, 0}, 10000, 10000, 1000},  // saturation 0: no limit
      {{0, 1000, 1000, 0, 0, 0}, 10000, -5000, -500},
      {{0, 1000, 1000, 0, 0, 0}, 5000, 10000, 500},           // the effect's gain
      {{0, 10000, 10000, 3000, 2000, 0}, 10000, 8000, 3000},  // saturated on each side
      {{0, 10000, 10000, 3000, 2000, 0}, 10000, -8000, -2000},
      {{0, 4000, 2000, 0, 0, 0}, 10000, -10000, -2000},   // the negative side's coefficient
      {{0, 10000, 10000, 0, 0, 2000}, 10000, 2000, 0},    // on the dead band's edge: nothing
      {{0, 10000, 10000, 0, 0, 2000}, 10000, 2500, 500},  // beyond it: from its edge, no jump
      {{0, 10000, 10000, 0, 0, 2000}, 10000, -2500, -500},
      {{3000, 10000, 10000, 0, 0, 0}, 10000, 3000, 0},  // the centre moved
      {{3000, 10000, 10000, 0, 0, 0}, 10000, 0, -3000},
      {{0, 20000, 20000, 0, 0, 0}, 10000, 10000, 10000},  // never beyond full force
  };
  for (const Case& k : cases) {
    EffectParams p;
    p.axes = {0};
    p.conditions = {k.c};
    p.gain = k.gain;
    const Force f = RenderedForce(EffectKind::Spring, p, 0, {k.position, 0});
    EXPECT_DOUBLE_EQ(f.x, k.force) << k.position << " dead band " << k.c.lDeadBand;
    EXPECT_EQ(f.y, 0);
  }
  // Two axes, one condition each; and the same spring on Y alone.
  EffectParams p;
  p.axes = {0, 1};
  p.conditions = {{0, 1000, 1000, 0, 0, 0}, {0, 2000, 2000, 0, 0, 0}};
  const Force both = RenderedForce(EffectKind::Spring, p, 0, {10000, -10000});
  EXPECT_DOUBLE_EQ(both.x, 1000);
  EXPECT_DOUBLE_EQ(both.y, -2000);
  p.axes = {1};
  EXPECT_DOUBLE_EQ(RenderedForce(EffectKind::Spring, p, 0, {10000, 5000}).y, 500);
}

// The periodic effects and the ramp rendered along their direction (east here), with the
// envelope, over their duration.
TEST(FFConvert, RenderedWavesAndRampAlongTheirDirection) {
  EffectParams p;
  p.axes = {0, 1};
  p.flags = DIEFF_POLAR;
  p.direction = {9000, 0};
  p.duration = 1000000;
  p.hasPeriodic = true;
  p.periodic = {10000, 0, 0, 400000};  // four cycles in the second
  struct Case {
    EffectKind kind;
    uint64_t us;
    double value;
  };
  const Case cases[] = {
      {EffectKind::Sine, 0, 0},
      {EffectKind::Sine, 100000, 10000},
      {EffectKind::Sine, 300000, -10000},
      {EffectKind::Square, 50000, 10000},
      {EffectKind::Square, 250000, -10000},
      {EffectKind::Triangle, 50000, 5000},
      {EffectKind::Triangle, 100000, 10000},
      {EffectKind::Triangle, 200000, 0},
      {EffectKind::Triangle, 300000, -10000},
      {EffectKind::SawUp, 0, -10000},
      {EffectKind::SawUp, 200000, 0},
      {EffectKind::SawDown, 100000, 5000},
      {EffectKind::Triangle, 450000, 5000},  // the second cycle as the first
  };
  for (const Case& c : cases) {
    const Force f = RenderedForce(c.kind, p, c.us, {});
    EXPECT_NEAR(f.x, c.value, 1e-6) << static_cast<int>(c.kind) << " at " << c.us;
    EXPECT_NEAR(f.y, 0, 1e-6);
  }
  // The phase shifts the cycle; the offset lifts it; from the north the force is along -y.
  p.periodic = {5000, 2000, 9000, 400000};
  EXPECT_NEAR(RenderedForce(EffectKind::Sine, p, 0, {}).x, 7000, 1e-6);
  p.direction = {0, 0};
  EXPECT_NEAR(RenderedForce(EffectKind::Sine, p, 0, {}).y, -7000, 1e-6);

  // The envelope: from the attack level up, down to the fade level at the end.
  p.direction = {9000, 0};
  p.periodic = {8000, 0, 0, 400000};  // a square, at +1 at these times: the envelope itself
  p.hasEnvelope = true;
  p.envelope = {sizeof(DIENVELOPE), 2000, 100000, 0, 200000};
  const std::pair<uint64_t, double> shape[] = {
      {0, 2000}, {50000, 5000}, {400000, 8000}, {900000, 4000}, {1050000, 5000}};
  for (const auto& [us, value] : shape)
    EXPECT_NEAR(RenderedForce(EffectKind::Square, p, us, {}).x, value, 1e-6) << us;
  p.hasEnvelope = false;

  p.hasRamp = true;
  p.ramp = {-4000, 6000};
  EXPECT_NEAR(RenderedForce(EffectKind::Ramp, p, 0, {}).x, -4000, 1e-6);
  EXPECT_NEAR(RenderedForce(EffectKind::Ramp, p, 500000, {}).x, 1000, 1e-6);

  // Runs of the duration, or for ever.
  EXPECT_FALSE(RenderedEnded(p, 2, 1999999));
  EXPECT_TRUE(RenderedEnded(p, 2, 2000000));
  EXPECT_FALSE(RenderedEnded(p, INFINITE, UINT64_MAX / 2));
  p.duration = INFINITE;
  EXPECT_FALSE(RenderedEnded(p, 1, UINT64_MAX / 2));
}

// The sum as the kernel's constant force: clipped at the device's range, its way kept to a
// half-turn with a signed level, the last way kept when there is no force.
TEST(FFConvert, RenderedSumAsOneConstantForce) {
  struct Case {
    Force sum;
    DWORD deviceGain;
    int16_t level;
    uint16_t direction;
  };
  const Case cases[] = {
      {{1000, 0}, 10000, 3277, 0x4000},      {{-1000, 0}, 10000, -3277, 0x4000},
      {{0, -1000}, 10000, 3277, 0x0000},     {{0, 1000}, 10000, -3277, 0x0000},
      {{16000, 0}, 10000, 0x7FFF, 0x4000},  // two full forces: the device's full one
      {{-30000, 0}, 10000, -0x7FFF, 0x4000}, {{1000, 0}, 5000, 1638, 0x4000},
      {{3000, -4000}, 10000, 16384, 0x1A38},  // 5000 at 36.87 degrees
      {{0.01, 0}, 10000, 0, 0x1234},          // nothing: the way it had
  };
  for (const Case& c : cases) {
    const CustomStep s = ConstantOf(c.sum, c.deviceGain, 0x1234);
    EXPECT_EQ(s.level, c.level) << c.sum.x << ", " << c.sum.y;
    EXPECT_EQ(s.direction, c.direction) << c.sum.x << ", " << c.sum.y;
  }
}

// Which devices have force feedback, and how each plays the game's spring and bounce.
TEST(FFConvert, HowEachDevicePlaysAType) {
  auto bits = [](std::initializer_list<int> on) {
    std::vector<bool> ff(FF_CNT, false);
    for (int b : on) ff[b] = true;
    return ff;
  };
  const auto pad = bits({FF_RUMBLE, FF_PERIODIC, FF_SINE, FF_TRIANGLE, FF_GAIN});
  const auto wheel = bits({FF_CONSTANT, FF_AUTOCENTER});
  const auto stick = bits({FF_SPRING, FF_PERIODIC, FF_TRIANGLE, FF_CONSTANT});
  const auto periodicOnly = bits({FF_PERIODIC, FF_SINE});
  EXPECT_FALSE(HasDirectionalForce(pad));
  EXPECT_FALSE(HasDirectionalForce(bits({})));
  EXPECT_TRUE(HasDirectionalForce(wheel));
  EXPECT_TRUE(HasDirectionalForce(periodicOnly));
  const EffectType& spring = *EffectTypeOf(GUID_Spring);
  const EffectType& triangle = *EffectTypeOf(GUID_Triangle);
  const EffectType& custom = *EffectTypeOf(GUID_CustomForce);
  const EffectType& damper = *EffectTypeOf(GUID_Damper);
  EXPECT_EQ(HowPlayed(spring, pad), Rendering::None);
  EXPECT_EQ(HowPlayed(triangle, pad), Rendering::None);
  EXPECT_EQ(HowPlayed(spring, wheel), Rendering::Rendered);
  EXPECT_EQ(HowPlayed(triangle, wheel), Rendering::Rendered);
  EXPECT_EQ(HowPlayed(custom, wheel), Rendering::Stepped);
  EXPECT_EQ(HowPlayed(damper, wheel), Rendering::None);
  EXPECT_EQ(HowPlayed(spring, stick), Rendering::Native);
  EXPECT_EQ(HowPlayed(triangle, stick), Rendering::Native);
  EXPECT_EQ(HowPlayed(triangle, periodicOnly), Rendering::None);  // no triangle, no constant
  EXPECT_EQ(EffectTypeOf(GUID_SysMouse), nullptr);
}

TEST(FFConvert, KernelErrorsHaveDistinctCodes) {
  const std::pair<int, HRESULT> cases[] = {
      {ENOSPC, DIERR_DEVICEFULL},
      {EINVAL, DIERR_INVALIDPARAM},
      {ENOSYS, DIERR_UNSUPPORTED},
      {EOPNOTSUPP, DIERR_UNSUPPORTED},
      {EACCES, DIERR_NOTEXCLUSIVEACQUIRED},
      {EPERM, DIERR_NOTEXCLUSIVEACQUIRED},
      {EBUSY, DIERR_OTHERAPPHASPRIO},
      {EIO, DIERR_GENERIC},
      {ENODEV, DIERR_INPUTLOST},
      {ENOMEM, DIERR_OUTOFMEMORY},
      {0, DI_OK},
  };
  for (const auto& [err, code] : cases) EXPECT_EQ(FromErrno(err), code) << err;
}

}  // namespace
}  // namespace dinput
