// Vimble's window on the dinput runtime itself, with each class of device users own emulated by
// umockdev: the selected-device label tells the truth about force feedback, and "Play Effect"
// plays the custom force where the device can (stepped on its constant force), or stays off.
#include <gtest/gtest.h>

#include <string>

#include "forcetool/VimbleU.h"
#include "input/DInputWrap.h"
#include "platform/vcl/AppObject.h"
#include "platform/vcl/SysUtils.h"
#include "tests/platform/dinput/EmulatedJoystick.h"
#include "tests/support/QtTest.h"

namespace {

class VimbleRuntimeTest : public ::testing::TestWithParam<DeviceClass> {
 protected:
  static void SetUpTestSuite() {
    InitDInputModule();
    InitDInputWrapModule();
  }

  void SetUp() override {
    ASSERT_TRUE(DIObject) << "the dinput runtime did not load";
    stick = std::make_unique<EmulatedJoystick>(GetParam().model(), 90);
    Application->CreateForm(f);
    f->Show();
    Application->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return f->FJoy != nullptr; })) << "no joystick selected";
  }
  void TearDown() override {
    Application->SetActive(false);
    FreeAndNil(f);
    FinalizeVimbleModule();
    FreeAndNil(DIJoy1);
    FreeAndNil(DIJoy2);
    stick.reset();
  }

  int ConstantUploads() const {
    int n = 0;
    for (const auto& u : stick->Uploads()) n += u.effect.type == FF_CONSTANT;
    return n;
  }

  MessageBoxRecorder boxes;
  std::unique_ptr<EmulatedJoystick> stick;
  TForm1* f = nullptr;
};

TEST_P(VimbleRuntimeTest, SaysWhetherTheDeviceHasForcesAndPlaysWhereItCan) {
  const std::string name = GetParam().model().name;
  const bool force = GetParam().force;
  EXPECT_EQ(f->lSelectedDevice->Caption(),
            "Selected: " + name + (force ? " (has Force FX)" : " (no Force FX)"));
  for (const TMessageBoxCall& box : boxes.calls) ADD_FAILURE() << "a box: " << box.text;
  EXPECT_EQ(f->bPlayEffect->Enabled(), force);
  if (!force) {
    EXPECT_TRUE(stick->Uploads().empty());
    return;
  }
  // The play: a full download of the samples, then their steps on the device's constant force.
  const int before = ConstantUploads();
  DispatchEvent(f->bPlayEffect, [&] { f->bPlayEffect->OnClick(f->bPlayEffect); });
  EXPECT_EQ(f->lDownloadTime->Caption().rfind("Download time for 1000 samples: ", 0), 0u)
      << f->lDownloadTime->Caption();
  for (const TMessageBoxCall& box : boxes.calls) ADD_FAILURE() << "a box: " << box.text;
  EXPECT_TRUE(stick->WaitFor([&] { return ConstantUploads() >= before + 3; }))
      << "the custom force's steps did not arrive";
  ASSERT_TRUE(Effect);
  DWORD status = 0;
  ASSERT_EQ(Effect->GetEffectStatus(&status), DI_OK);
  EXPECT_TRUE(status & DIEGES_EMULATED);
}

INSTANTIATE_TEST_SUITE_P(, VimbleRuntimeTest, ::testing::ValuesIn(DeviceClasses),
                         [](const ::testing::TestParamInfo<DeviceClass>& info) {
                           return info.param.name;
                         });

}  // namespace
