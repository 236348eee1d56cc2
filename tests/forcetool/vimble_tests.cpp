// Vimble's window against the DirectInput fakes: what a user sees after the enumeration, the
// effect it makes for one and two axes, the plays, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forcetool/VimbleU.h"
#include "input/DInputWrap.h"
#include "platform/vcl/AppObject.h"
#include "platform/vcl/SysUtils.h"
#include "platform/winmm/MMSystem.h"
#include "tests/fakes/FakeDInput.h"
#include "tests/fakes/Recorder.h"
#include "tests/support/QtTest.h"

namespace {

// Runs the real form on faked devices and a held clock. A test lists its sticks in
// FakeDI().joysticks first and then calls Open, because the form enumerates them as it starts.
// Devices, effect and axis count are globals, so each test has to leave them cleared for the next.
class VimbleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFakeDirectInput();
    // Time stands still unless a test calls timeAdvance, which makes the download times exact.
    timeHoldAt(100000);
  }
  void TearDown() override {
    FreeAndNil(f);
    FinalizeVimbleModule();
    FreeAndNil(DIJoy1);
    FreeAndNil(DIJoy2);
    DIObject = nullptr;
    timeRelease();
    // Checked last, once the form, the module's state and the devices are gone: an effect still
    // counted here was never released.
    EXPECT_EQ(FakeDI().liveEffects, 0);
  }

  // The window, once its enumeration has handed over (or shown its message).
  void Open(MessageBoxRecorder* boxes = nullptr) {
    // Without a recorder only a selected stick ends the wait, so a test that expects a message
    // instead must pass one.
    f = New<TForm1>(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return f->FJoy != nullptr || (boxes && !boxes->calls.empty()); }))
        << "the enumeration never finished";
    // Drops the start-up calls from the log, so a test sees just what it provokes. Results given
    // with Set stay in force, and FakeDI().effects is untouched, so LastCreate still finds the
    // effect made while opening.
    Recorder().ClearCalls();
  }
  // Searches from the newest call back, since later calls such as SetParameters are recorded in
  // the same list. The pointer leads into that list, so read it before causing more effect calls.
  const FakeEffectCall* LastCreate() const {
    for (auto it = FakeDI().effects.rbegin(); it != FakeDI().effects.rend(); ++it)
      if (it->method == "Create") return &*it;
    return nullptr;
  }
  int Creates() const {
    int n = 0;
    for (const auto& e : FakeDI().effects) n += e.method == "Create";
    return n;
  }

  // As the button does: through the application's dispatch, which shows an exception.
  void ClickPlay() {
    DispatchEvent(f->bPlayEffect, [&] { f->bPlayEffect->OnClick(f->bPlayEffect); });
  }

  TForm1* f = nullptr;
};

TEST_F(VimbleTest, AForceStickIsSelectedWithTwoAxesAndItsCustomForceMade) {
  FakeDI().joysticks = {FakeJoystick("Force Stick", 1, true)};
  Open();
  EXPECT_EQ(f->lSelectedDevice->Caption(), "Selected: Force Stick (has Force FX)");
  EXPECT_EQ(f->lAxes->Caption(), "Axes: 2");
  EXPECT_TRUE(f->bPlayEffect->Enabled());
  // The label still shows its own name, which means that no download time has been written yet.
  EXPECT_EQ(f->lDownloadTime->Caption(), "lDownloadTime");
  ASSERT_EQ(f->mControl->Count(), 1);
  EXPECT_EQ(f->mControl->Items(0)->Caption(), "Force Stick");
  EXPECT_TRUE(f->mControl->Items(0)->Checked());
  EXPECT_TRUE(f->mAxes2->Checked());
  // Auto-centre off for the whole device, before anything else was asked of it.
  ASSERT_FALSE(FakeDI().properties.empty());
  EXPECT_EQ(FakeDI().properties[0].prop, DIPROP_AUTOCENTER);
  EXPECT_EQ(FakeDI().properties[0].how, DIPH_DEVICE);
  EXPECT_EQ(FakeDI().properties[0].data, DIPROPAUTOCENTER_OFF);

  const FakeEffectCall* c = LastCreate();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->effect, "custom");
  EXPECT_EQ(c->eff.dwSize, sizeof(DIEFFECT));
  EXPECT_EQ(c->eff.dwFlags, DIEFF_OBJECTOFFSETS | DIEFF_POLAR);
  // DirectInput counts in microseconds: the effect lasts one second, which at the sample period of
  // 100000 checked below is ten sample periods.
  EXPECT_EQ(c->eff.dwDuration, 1000000u);
  EXPECT_EQ(c->eff.dwSamplePeriod, 0u);
  EXPECT_EQ(c->eff.dwGain, 10000u);
  EXPECT_EQ(c->eff.dwTriggerButton, DIEB_NOTRIGGER);
  EXPECT_EQ(c->eff.cAxes, 2u);
  EXPECT_EQ(c->axes, (std::vector<DWORD>{DIJOFS_X, DIJOFS_Y}));
  // Polar directions are in hundredths of a degree, so 9000 is 90 degrees; the second entry is
  // unused with two axes.
  EXPECT_EQ(c->direction, (std::vector<LONG>{9000, 0}));
  EXPECT_EQ(c->eff.lpEnvelope, nullptr);
  EXPECT_EQ(c->eff.cbTypeSpecificParams, sizeof(DICUSTOMFORCE));
  // The effect points at the global CustomForce itself, which is why the checks below can read the
  // channels and samples from there.
  EXPECT_EQ(c->eff.lpvTypeSpecificParams, &CustomForce);
  EXPECT_EQ(CustomForce.cChannels, 2u);
  EXPECT_EQ(CustomForce.dwSamplePeriod, 100000u);
  EXPECT_EQ(CustomForce.cSamples, 1000u);
  EXPECT_EQ(CustomForce.rglForceData, ForceData);
}

TEST_F(VimbleTest, EachPlayUnloadsFirstAndShowsItsOwnDownloadTime) {
  FakeDI().joysticks = {FakeJoystick("Force Stick", 1, true)};
  Open();
  // The clock moves in every call: only the parameters and the download count, each play's own.
  int play = 0;
  // The hook holds play by reference, so one hook makes the first download take 10 ms and the
  // second 20 ms. The 50 ms of the unload and the 100 ms of the start would show up in the label
  // if they were timed too.
  FakeDI().onEffectCall = [&](const std::string& call) {
    if (call == "custom.Unload") timeAdvance(50);
    if (call == "custom.SetParameters") timeAdvance(3);
    if (call == "custom.Download") timeAdvance(10 * play);
    if (call == "custom.Start(1,0)") timeAdvance(100);
  };
  // Counts with the outer play, not one declared in the loop, because that is the variable the
  // hook reads.
  for (play = 1; play <= 2; ++play) {
    SCOPED_TRACE(play);
    Recorder().ClearCalls();
    // Emptied so that the text of the first play cannot pass for that of the second.
    f->lDownloadTime->SetCaption("");
    ClickPlay();
    EXPECT_EQ(Recorder().CallsOf("custom."),
              (std::vector<std::string>{"custom.Unload", "custom.SetParameters", "custom.Download",
                                        "custom.Start(1,0)"}));
    EXPECT_EQ(Recorder().CallsOf("joy1.").front(), "joy1.Acquire");
    ASSERT_EQ(FakeDI().effects.back().method, "SetParameters");
    // DIEP_NODOWNLOAD keeps SetParameters from downloading by itself, so the transfer happens in
    // the separate Download call.
    EXPECT_EQ(FakeDI().effects.back().flags, DIEP_TYPESPECIFICPARAMS | DIEP_NODOWNLOAD);
    // 3 ms for the parameters plus the download: 13 msec for the first play, 23 for the second.
    EXPECT_EQ(f->lDownloadTime->Caption(),
              "Download time for 1000 samples: " + std::to_string(3 + 10 * play) + " msec");
  }
  // The hook refers to a local of this test, so it must be gone before TearDown releases the
  // effect.
  FakeDI().onEffectCall = nullptr;
  // A square wave of five periods, from -10000.
  struct Sample {
    int index;
    LONG value;
  };
  // The indexes sit on both sides of the edges: the sign changes every 100 samples, so a period is
  // 200 and 1000 samples hold five. Sample 999 lies in the tenth half period, which is positive.
  for (Sample s :
       {Sample{0, -10000}, {99, -10000}, {100, 10000}, {199, 10000}, {200, -10000}, {999, 10000}}) {
    EXPECT_EQ(ForceData[s.index], s.value) << s.index;
  }
  EXPECT_EQ(CustomForce.cSamples, 1000u);
}

TEST_F(VimbleTest, OneAxisRemakesTheEffectWithOneChannel) {
  FakeDI().joysticks = {FakeJoystick("Force Stick", 1, true)};
  Open();
  f->mAxes1->Click();
  EXPECT_EQ(f->lAxes->Caption(), "Axes: 1");
  EXPECT_EQ(AxisCount, 1);
  const std::vector<std::string> calls = Recorder().Calls();
  const std::vector<std::string> expected = {"custom.Unload", "custom.Release", "joy1.Unacquire"};
  // Guards the range below, which takes three calls from the front. Only these are compared, as
  // the calls that make the new effect follow them.
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), expected);
  const FakeEffectCall* c = LastCreate();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->eff.cAxes, 1u);
  EXPECT_EQ(c->axes, (std::vector<DWORD>{DIJOFS_X}));
  // The unused second slot is cleared as well, although cAxes already limits the effect to one
  // axis.
  EXPECT_EQ(EffectAxes[1], 0u);
  EXPECT_EQ(CustomForce.cChannels, 1u);
  EXPECT_TRUE(f->bPlayEffect->Enabled());
}

TEST_F(VimbleTest, AnAxesChoiceBeforeTheEnumerationOnlyChangesTheCount) {
  FakeDI().joysticks = {FakeJoystick("Force Stick", 1, true)};
  // Made without Open, whose pumping would let the enumeration finish before the click.
  f = New<TForm1>(nullptr);
  // The enumeration hands over on the main thread, which has not run its loop yet.
  f->mAxes1->Click();
  EXPECT_EQ(AxisCount, 1);
  EXPECT_EQ(f->lAxes->Caption(), "Axes: 1");
  EXPECT_EQ(Creates(), 0);
  EXPECT_EQ(f->lSelectedDevice->Caption(), "lSelectedDevice");
  ASSERT_TRUE(PumpUntil([&] { return f->FJoy != nullptr; }));
  EXPECT_EQ(AxisCount, 2);  // the enumeration chooses two
}

TEST_F(VimbleTest, AStickWithoutForceFeedbackCannotPlay) {
  FakeDI().joysticks = {FakeJoystick("Plain Stick", 1, false)};
  Open();
  EXPECT_EQ(f->lSelectedDevice->Caption(), "Selected: Plain Stick (no Force FX)");
  EXPECT_EQ(f->lAxes->Caption(), "Axes: 2");
  EXPECT_FALSE(f->bPlayEffect->Enabled());
  EXPECT_EQ(Creates(), 0);
  f->bPlayEffectClick(f->bPlayEffect);  // a click that gets through does nothing
  EXPECT_TRUE(Recorder().CallsOf("custom.").empty());
  EXPECT_EQ(f->lDownloadTime->Caption(), "lDownloadTime");
}

TEST_F(VimbleTest, TwoSticksAreListedAndTheSecondCanBeChosen) {
  // Three sticks, to show that the menu stops at two.
  FakeDI().joysticks = {FakeJoystick("First", 1, true), FakeJoystick("Second", 2, false),
                        FakeJoystick("Third", 3, true)};
  Open();
  ASSERT_EQ(f->mControl->Count(), 2);
  EXPECT_EQ(f->mControl->Items(1)->Caption(), "Second");
  f->FJoyItem2->Click();
  EXPECT_TRUE(f->FJoyItem2->Checked());
  EXPECT_FALSE(f->FJoyItem1->Checked());
  EXPECT_EQ(f->lSelectedDevice->Caption(), "Selected: Second (no Force FX)");
  EXPECT_FALSE(f->bPlayEffect->Enabled());
  // Choosing a stick without forces also lets go of the effect made for the first one.
  EXPECT_FALSE(Effect);
  // An axes choice now goes to the second stick.
  f->mAxes1->Click();
  EXPECT_EQ(f->FJoy, DIJoy2);
}

TEST_F(VimbleTest, NoStickIsSaidAndTheWindowCloses) {
  MessageBoxRecorder boxes;
  // With no stick FJoy stays null, so the message is what ends the wait in Open.
  Open(&boxes);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, "Sorry, can't find any game controllers.");
  EXPECT_FALSE(f->Visible());
  EXPECT_EQ(f->mControl->Count(), 0);
}

TEST_F(VimbleTest, FailuresOfTheEffectAreShownAndNothingElseHappens) {
  FakeDI().joysticks = {FakeJoystick("Force Stick", 1, true)};
  {
    // Creation refused: its text, and no play.
    MessageBoxRecorder boxes;
    // Set before Open, because the effect is created as the stick is selected during opening.
    Recorder().Set("joy1.CreateEffect(custom)", DIERR_DEVICEFULL);
    Open(&boxes);
    // Open may return as soon as FJoy is set, so the box is waited for separately.
    ASSERT_TRUE(PumpUntil([&] { return !boxes.calls.empty(); }));
    EXPECT_EQ(boxes.calls[0].text, "Create Effect: " + DIResultText(DIERR_DEVICEFULL));
    EXPECT_FALSE(f->bPlayEffect->Enabled());
    // Takes the first window down in the order TearDown uses, since the second Open overwrites f.
    FreeAndNil(f);
    FinalizeVimbleModule();
    FreeAndNil(DIJoy1);
  }
  ResetFakeDInput();
  FakeDI().joysticks = {FakeJoystick("Force Stick", 1, true)};
  Open();
  // An enabled button shows that the refusal set for the first window no longer applies.
  ASSERT_TRUE(f->bPlayEffect->Enabled());
  // Parameters refused: the step's message in the error box; nothing downloaded, started or
  // shown.
  MessageBoxRecorder boxes;
  Recorder().Set("custom.SetParameters", DIERR_INCOMPLETEEFFECT);
  ClickPlay();
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, "SetParameters: " + DIResultText(DIERR_INCOMPLETEEFFECT));
  EXPECT_EQ(Recorder().Count("custom.Download"), 0);
  EXPECT_EQ(Recorder().Count("custom.Start(1,0)"), 0);
  EXPECT_EQ(f->lDownloadTime->Caption(), "lDownloadTime");
  // A fixed result lasts until it is replaced, so the refusal would otherwise spoil the plays
  // below.
  Recorder().Set("custom.SetParameters", DI_OK);

  // The acquisition, the download and the start fail alike: the step's text, no time, and
  // nothing after the failed step.
  struct Step {
    // The counts include the failing call itself, because the recorder logs a call before it picks
    // the result: a refused Download still counts as one download, with no start after it.
    const char* call;
    const char* name;
    HRESULT hr;
    int downloads, starts;
  };
  for (const Step& st : {Step{"joy1.Acquire", "Acquire", DIERR_OTHERAPPHASPRIO, 0, 0},
                         Step{"custom.Download", "Download", DIERR_DEVICEFULL, 1, 0},
                         Step{"custom.Start(1,0)", "Start", DIERR_NOTEXCLUSIVEACQUIRED, 1, 1}}) {
    SCOPED_TRACE(st.name);
    MessageBoxRecorder failed;
    Recorder().ClearCalls();
    Recorder().Set(st.call, st.hr);
    ClickPlay();
    Recorder().Set(st.call, DI_OK);
    ASSERT_EQ(failed.calls.size(), 1u);
    EXPECT_EQ(failed.calls[0].text, std::string(st.name) + ": " + DIResultText(st.hr));
    // The parameters are set just before the download, so both share one expected count: 0 when
    // Acquire fails, 1 in the other two rounds.
    EXPECT_EQ(Recorder().Count("custom.SetParameters"), st.downloads);
    EXPECT_EQ(Recorder().Count("custom.Download"), st.downloads);
    EXPECT_EQ(Recorder().Count("custom.Start(1,0)"), st.starts);
    // Unchanged even when only Start fails: the time is shown after the whole play has succeeded,
    // not right after the download.
    EXPECT_EQ(f->lDownloadTime->Caption(), "lDownloadTime");
  }
  // A success shows its time again.
  ClickPlay();
  // No hook moves the held clock here, so the time is exactly 0.
  EXPECT_EQ(f->lDownloadTime->Caption(), "Download time for 1000 samples: 0 msec");
}

}  // namespace
