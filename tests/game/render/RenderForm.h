// A watched game window that draws through whatever DirectDrawCreate the test installed (the
// fakes, or the runtime itself), and the fixture that makes one on a held clock.
#ifndef TESTS_GAME_RENDER_RENDERFORM_H
#define TESTS_GAME_RENDER_RENDERFORM_H

#include <gtest/gtest.h>

#include "display/DDrawWrap.h"
#include "tests/game/WatchedForm.h"
#include "tests/support/QtTest.h"

class TRenderForm : public TWatchedForm {
 public:
  using TTyboForm::WMEraseBkgnd;
  using TWatchedForm::TWatchedForm;
};

class RenderFormTest : public ::testing::Test {
 protected:
  static constexpr DWORD kStart = kGameTestStart;

  void SetUp() override { HoldClockAndResetThrottles(); }
  void TearDown() override {
    FreeAndNil(f);
    FreeDDraw();
    Application->SetActive(false);
    timeRelease();
  }

  // The form as FormCreate leaves it; ticks come only from the tests.
  void MakeForm() {
    f = New<TRenderForm>(nullptr);
    SetActive(true);
  }
  // Without the timer thread the form's activate handler would start.
  void SetActive(bool active) {
    Application->SetActive(active);
    if (f && f->FFrameTimer) f->FFrameTimer->SetEnabled(false);
  }

  MessageBoxRecorder boxes;
  WatchedSounds sounds;
  TRenderForm* f = nullptr;
};

#endif
