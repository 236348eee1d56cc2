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
