// The DInput binding's texts and the device module against recording fakes: the pending
// cooperative level, the property records, polling, the set-up steps and their failures, the
// module start and the joystick enumeration.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "input/DInput.h"
#include "input/DInputWrap.h"
#include "platform/vcl/AppObject.h"
#include "platform/vcl/SysUtils.h"
#include "tests/fakes/FakeDInput.h"
#include "tests/fakes/Recorder.h"
#include "tests/support/QtTest.h"
#include "tests/support/Wait.h"

namespace {

// An unknown code is written as `$` and its 32 bits in hex without leading zeros, so 5 gives `$5`
// and -1 gives `$FFFFFFFF`. Where several DirectInput names share one value the text has to offer
// all their meanings: 1 stands for S_FALSE and for four DirectInput conditions, hence the four
// sentences joined by "or".
TEST(DIResultText, CodesOutsideTheTableAndTheJoinedTexts) {
  EXPECT_EQ(DIResultText(5), "Unrecognized Error: $5");
  EXPECT_EQ(DIResultText(DIHR(0x80040209)), "Unrecognized Error: $80040209");
  EXPECT_EQ(DIResultText(-1), "Unrecognized Error: $FFFFFFFF");
  EXPECT_EQ(DIResultText(1),
            "\"The operation had no effect.\" or \"The device buffer overflowed and some input "
            "was lost.\" or \"The device exists but is not currently attached.\" or \"The change "
            "in device properties had no effect.\"");
  EXPECT_NE(DIResultText(DIERR_EFFECTPLAYING), DIResultText(DIERR_NOTBUFFERED));
  EXPECT_EQ(DIResultText(DI_TRUNCATEDANDRESTARTED), "Equal to DI_EFFECTRESTARTED | DI_TRUNCATED.");
  EXPECT_EQ(DIResultText(DIERR_ALREADYINITIALIZED), "This object is already initialized");
  const std::string denied = DIResultText(E_ACCESSDENIED);
  // The blank between the full stop and the closing quote belongs to the text. Tidying it away in
  // the table breaks this check.
  EXPECT_NE(denied.find("preventing this call from succeeding. \""), std::string::npos);
}

TEST(DIResultText, EveryCodeOfTheTableHasItsOwnText) {
  // Each value may stand here once. DirectInput gives some values several names,
  // DIERR_OTHERAPPHASPRIO being E_ACCESSDENIED for instance; adding such a second name would
  // insert the same text twice and make the count at the end fail.
  const HRESULT codes[] = {DI_OK,
                           S_FALSE,
                           DI_POLLEDDEVICE,
                           DI_DOWNLOADSKIPPED,
                           DI_EFFECTRESTARTED,
                           DI_TRUNCATED,
                           DI_TRUNCATEDANDRESTARTED,
                           DIERR_UNSUPPORTED,
                           DIERR_NOINTERFACE,
                           DIERR_GENERIC,
                           DIERR_NOAGGREGATION,
                           DIERR_DEVICENOTREG,
                           DIERR_DEVICEFULL,
                           DIERR_MOREDATA,
                           DIERR_NOTDOWNLOADED,
                           DIERR_HASEFFECTS,
                           DIERR_NOTEXCLUSIVEACQUIRED,
                           DIERR_INCOMPLETEEFFECT,
                           DIERR_NOTBUFFERED,
                           DIERR_EFFECTPLAYING,
                           DIHR(0x800405CC),
                           DIERR_OBJECTNOTFOUND,
                           E_ACCESSDENIED,
                           E_PENDING,
                           DIERR_NOTACQUIRED,
                           DIERR_OUTOFMEMORY,
                           DIERR_NOTINITIALIZED,
                           DIERR_INPUTLOST,
                           DIERR_INVALIDPARAM,
                           DIERR_BADDRIVERVER,
                           DIERR_ACQUIRED,
                           DIERR_OLDDIRECTINPUTVERSION,
                           DIERR_BETADIRECTINPUTVERSION,
                           DIERR_ALREADYINITIALIZED};
  std::set<std::string> texts;
  for (HRESULT c : codes) {
    const std::string t = DIResultText(c);
    EXPECT_EQ(t.find("Unrecognized"), std::string::npos) << std::hex << c;
    texts.insert(t);
  }
  // The set drops equal texts, so its size matches the array's when no two codes share a wording.
  // Two codes with the same text would leave it one short.
  EXPECT_EQ(texts.size(), std::size(codes));
}

TEST(DInputFormats, PredefinedLayouts) {
  InitDInputModule();
  EXPECT_EQ(c_dfDIKeyboard.dwNumObjs, 256u);
  EXPECT_EQ(c_dfDIKeyboard.dwDataSize, 256u);
  // The key's number sits in the second byte of the type: for key 0x4B the value is 0x80004B0C.
  // Its offset is the same number, which is what lets the state bytes be indexed directly by a
  // DIK_ code.
  EXPECT_EQ(c_dfDIKeyboard.rgodf[0x4B].dwType, 0x8000000Cu | (0x4Bu << 8));
  EXPECT_EQ(c_dfDIKeyboard.rgodf[0x4B].dwOfs, 0x4Bu);
  EXPECT_TRUE(*c_dfDIKeyboard.rgodf[200].pguid == GUID_Key);
  EXPECT_EQ(c_dfDIMouse.dwNumObjs, 7u);
  // Three 4-byte axes and four button bytes: 12 + 4 = 16 bytes, 3 + 4 = 7 objects.
  EXPECT_EQ(c_dfDIMouse.dwDataSize, 16u);
  EXPECT_EQ(c_dfDIMouse.dwFlags, DIDF_RELAXIS);
  EXPECT_EQ(c_dfDIJoystick.dwNumObjs, 44u);
  // Eight 4-byte axes (sliders included), four 4-byte hats and 32 button bytes: 32 + 16 + 32 = 80
  // bytes and 8 + 4 + 32 = 44 objects. Index 43 is therefore the last button, at byte 48 + 31 =
  // 79.
  EXPECT_EQ(c_dfDIJoystick.dwDataSize, 80u);
  EXPECT_EQ(c_dfDIJoystick.dwFlags, DIDF_ABSAXIS);
  EXPECT_EQ(c_dfDIJoystick.rgodf[43].dwOfs, DIJOFS_BUTTON(31));
}

// Runs each test against the fake DirectInput. The joysticks in the global slots are freed here,
// as the enumeration tests leave them there, and then the DirectInput object is let go. A test
// that makes devices of its own must free them itself, or the count of live devices is not zero at
// the end.
class DInputWrapTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFakeDirectInput(); }
  void TearDown() override {
    FreeAndNil(DIJoy1);
    FreeAndNil(DIJoy2);
    DIObject = nullptr;
    EXPECT_EQ(FakeDI().liveDevices, 0);
  }
  std::vector<std::string> Calls(const std::string& prefix) { return Recorder().CallsOf(prefix); }
};

TEST_F(DInputWrapTest, PendingCooperativeLevelIsAppliedAtTheFirstReadOnly) {
  TDIJoy* joy = New<TDIJoy>(nullptr);
  FakeDI().joysticks = {FakeJoystick("Stick", 1, false)};
  joy->InitJoy(FakeDI().joysticks[0].guidInstance);
  // Drops the calls of the set-up, so that the list below holds the two reads alone.
  Recorder().ClearCalls();
  joy->GetState();
  joy->GetState();
  // DirectInput refuses a new cooperative level on an acquired device, so Unacquire has to come
  // first. The first read makes four calls; the second finds nothing pending and makes the last
  // two again.
  EXPECT_EQ(Calls("joy1."), (std::vector<std::string>{"joy1.Unacquire", "joy1.SetCooperativeLevel",
                                                      "joy1.Acquire", "joy1.GetDeviceState",
                                                      "joy1.Acquire", "joy1.GetDeviceState"}));
  ASSERT_EQ(FakeDI().coopLevels.size(), 1u);
  EXPECT_EQ(FakeDI().coopLevels[0].second, DISCL_EXCLUSIVE | DISCL_FOREGROUND);

  // The same flags again: nothing pending.
  joy->SetCoopLevel(DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  EXPECT_FALSE(joy->FCoopLevelChanged);
  // A change stays pending when set back before it was applied.
  joy->SetCoopLevel(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  joy->SetCoopLevel(DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  EXPECT_TRUE(joy->FCoopLevelChanged);

  // A failed SetCooperativeLevel throws and stays pending; the next read tries again.
  Recorder().Queue("joy1.SetCooperativeLevel", {DIERR_INVALIDPARAM});
  try {
    joy->GetState();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "SetCooperativeLevel: " + DIResultText(DIERR_INVALIDPARAM));
  }
  EXPECT_TRUE(joy->FCoopLevelChanged);
  Recorder().ClearCalls();
  EXPECT_EQ(joy->GetState(), DI_OK);
  // The calls were cleared after the failure, so this one is the retry. Were the pending flag
  // dropped before the level is really set, the count would be 0 and the device would stay at its
  // old level.
  EXPECT_EQ(Recorder().Count("joy1.SetCooperativeLevel"), 1);
  joy->Free();
}

TEST_F(DInputWrapTest, PropertyRecordsAddressTheDeviceOrAnObject) {
  TDIJoy* joy = New<TDIJoy>(nullptr);
  FakeDI().joysticks = {FakeJoystick("Stick", 1, true)};
  joy->InitJoy(FakeDI().joysticks[0].guidInstance);
  // The last argument picks what is addressed: -1 means the whole device, any other tested value
  // an object by its id. 0 is a valid id, as the next line shows, and so cannot serve as the "no
  // object" mark.
  joy->SetPropDWord(DIPROP_DEADZONE, 250, -1);
  joy->SetPropDWord(DIPROP_AUTOCENTER, 0, 0);
  joy->SetPropRange(DIPROP_RANGE, -5, 1000, -1);
  joy->SetPropRange(DIPROP_RANGE, 0, 10, 0x102);
  const auto& p = FakeDI().properties;
  ASSERT_EQ(p.size(), 4u);
  struct Want {
    REFDIPROP prop;
    DWORD how, obj, size, data;
  };
  // The size is the 16-byte header plus the payload: one DWORD makes 20, the two ends of a range
  // 24. For a range `data` is the lower end, so -5 appears as 0xFFFFFFFB, and the upper end is
  // looked at separately below.
  const Want want[] = {{DIPROP_DEADZONE, DIPH_DEVICE, 0, 20, 250},
                       {DIPROP_AUTOCENTER, DIPH_BYID, 0, 20, 0},
                       {DIPROP_RANGE, DIPH_DEVICE, 0, 24, static_cast<DWORD>(-5)},
                       {DIPROP_RANGE, DIPH_BYID, 0x102, 24, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p[i].prop, want[i].prop) << i;
    EXPECT_EQ(p[i].how, want[i].how) << i;
    EXPECT_EQ(p[i].obj, want[i].obj) << i;
    EXPECT_EQ(p[i].size, want[i].size) << i;
    EXPECT_EQ(p[i].data, want[i].data) << i;
  }
  EXPECT_EQ(p[2].max, 1000);
  // Results are handed back, not thrown.
  Recorder().Queue("joy1.SetProperty", {DIERR_UNSUPPORTED});
  EXPECT_EQ(joy->SetPropDWord(DIPROP_AUTOCENTER, 0, -1), DIERR_UNSUPPORTED);
  joy->Free();
}

TEST_F(DInputWrapTest, OnlyPolledDevicesArePolled) {
  FakeDI().joysticks = {FakeJoystick("Polled", 1, false), FakeJoystick("Plain", 2, false)};
  // Set before InitJoy, because the capabilities are fetched while the device is set up.
  FakeDI().setup["joy1"].capsFlags |= DIDC_POLLEDDEVICE;
  TDIJoy* polled = New<TDIJoy>(nullptr);
  TDIJoy* plain = New<TDIJoy>(nullptr);
  polled->InitJoy(FakeDI().joysticks[0].guidInstance);
  plain->InitJoy(FakeDI().joysticks[1].guidInstance);
  polled->GetState();
  plain->GetState();
  EXPECT_EQ(Recorder().Count("joy1.Poll"), 1);
  EXPECT_EQ(Recorder().Count("joy2.Poll"), 0);
  // A failed acquisition is not followed by a poll, and its code comes back.
  Recorder().Queue("joy1.Acquire", {DIERR_OTHERAPPHASPRIO});
  // Read as a little-endian axis these bytes would make lX 0x04030201. The 77 planted in the next
  // line survives only if the failed read copies nothing into State.
  FakeDI().setup["joy1"].state = {1, 2, 3, 4};
  polled->State.lX = 77;
  EXPECT_EQ(polled->GetState(), DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(Recorder().Count("joy1.Poll"), 1);
  EXPECT_EQ(polled->State.lX, 77);  // unchanged
  polled->Free();
  plain->Free();
}

TEST_F(DInputWrapTest, MouseReadsItsStateAndKeyboardItsKeys) {
  // Two little-endian 4-byte axes: 05 00 00 00 is 5, and FD FF FF FF is -3. The sign has to
  // survive the copy, or a move up would become a huge move down.
  FakeDI().setup["mouse"].state = {5, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF};
  FakeDI().setup["keyboard"].state.assign(256, 0);
  FakeDI().setup["keyboard"].state[DIK_LEFT] = 0x80;
  TDIMouse* mouse = New<TDIMouse>(nullptr);
  TDIKeyboard* keys = New<TDIKeyboard>(nullptr);
  EXPECT_EQ(mouse->GetState(), DI_OK);
  EXPECT_EQ(mouse->State.lX, 5);
  EXPECT_EQ(mouse->State.lY, -3);
  EXPECT_EQ(keys->GetState(), DI_OK);
  EXPECT_EQ(keys->Keys[DIK_LEFT], 0x80);
  EXPECT_EQ(keys->Keys[DIK_RIGHT], 0);
  // Entry 0 is the mouse's, since it is read first. Its starting level is shared and works in the
  // background, whereas a joystick starts out exclusive and in the foreground.
  EXPECT_EQ(FakeDI().coopLevels[0].second, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  mouse->Free();
  keys->Free();
  EXPECT_EQ(Recorder().Count("mouse.Unacquire"), 2);  // at the first read, and at the end
}

TEST_F(DInputWrapTest, CreateDIDeviceNamesTheFailingStep) {
  // Pairs the fake's name of a call with the step named in the exception. The two differ in
  // places, so a renamed step must be changed here as well. Each round resets the fake first,
  // which takes away the failure set for the round before.
  const std::pair<const char*, const char*> steps[] = {
      {"di.CreateDevice(joy1)", "CreateDevice"},
      {"joy1.QueryInterface", "QueryInterface for DirectInputDevice2"},
      {"joy1.GetCapabilities", "DIDevice.GetCapabilities"},
      {"joy1.SetDataFormat", "SetDataFormat"},
      {"joy1.EnumObjects", "EnumObjects"},
      {"joy1.GetDeviceInfo", "GetDeviceInfo"},
  };
  for (const auto& [call, step] : steps) {
    ResetFakeDInput();
    FakeDI().joysticks = {FakeJoystick("Stick", 1, false)};
    Recorder().Set(call, DIERR_INPUTLOST);
    TDIJoy* joy = New<TDIJoy>(nullptr);
    try {
      joy->InitJoy(FakeDI().joysticks[0].guidInstance);
      ADD_FAILURE() << step << ": no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string(step) + ": " + DIResultText(DIERR_INPUTLOST));
    }
    joy->Free();
    // The temporary interface went on the way out.
    EXPECT_EQ(FakeDI().liveDevices, 0) << step;
  }
  ResetFakeDInput();
  FakeDI().joysticks = {FakeJoystick("Named Stick", 1, true)};
  FakeDI().setup["joy1"].objects = 5;
  TDIJoy* joy = New<TDIJoy>(nullptr);
  EXPECT_TRUE(joy->InitJoy(FakeDI().joysticks[0].guidInstance));
  EXPECT_EQ(joy->FProductName, "Named Stick");
  EXPECT_EQ(joy->FObjects.size(), 5u);
  // The object descriptions keep the order of the enumeration: the fifth, index 4, lies at offset
  // 4 * 4 = 16.
  EXPECT_EQ(joy->FObjects[4]->dwOfs, 16u);
  EXPECT_TRUE(joy->InstanceGuid == FakeDI().joysticks[0].guidInstance);
  joy->Free();

  DIObject = nullptr;
  TDIJoy* none = New<TDIJoy>(nullptr);
  // Cleared after the object is made, so the empty list below shows that InitJoy tests for the
  // missing DirectInput object before it calls anything.
  Recorder().ClearCalls();
  try {
    none->InitJoy(GUID_Joystick);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "DirectInput not initialized");
  }
  EXPECT_TRUE(Recorder().Calls().empty());
  none->Free();
}

TEST_F(DInputWrapTest, ModuleStartMakesTheObjectKeyboardAndMouse) {
  DIObject = nullptr;
  struct Case {
    TDirectInputCreateA create;
    const char* failing;
    bool expectObject;
  };
  // In turn: no creating function at all, a start that succeeds, a creation that fails, and a
  // QueryInterface that fails after the creation worked. The three that go wrong must end quietly,
  // with neither a DirectInput object nor a keyboard or mouse, and without an exception.
  const Case cases[] = {{nullptr, nullptr, false},
                        {FakeDirectInputCreate, nullptr, true},
                        {FakeDirectInputCreate, "DirectInputCreate(1280)", false},
                        {FakeDirectInputCreate, "di.QueryInterface", false}};
  // The function pointer is global and outlives the test, so it is put back after the loop. The
  // checks in the loop are EXPECTs for that reason too: an ASSERT would return before the
  // restoring line.
  const TDirectInputCreateA saved = DirectInputCreate;
  for (const Case& c : cases) {
    ResetFakeDInput();
    if (c.failing) Recorder().Set(c.failing, DIERR_GENERIC);
    DirectInputCreate = c.create;
    DIKeyboard = nullptr;
    DIMouse = nullptr;
    InitDInputWrapModule();
    EXPECT_EQ(static_cast<bool>(DIObject), c.expectObject);
    EXPECT_EQ(DIKeyboard != nullptr, c.expectObject);
    EXPECT_EQ(DIMouse != nullptr, c.expectObject);
    if (DIKeyboard) {
      EXPECT_EQ(DIKeyboard->Owner(), Application);
    }
    FreeAndNil(DIKeyboard);
    FreeAndNil(DIMouse);
    FinalizeDInputWrapModule();
    EXPECT_FALSE(DIObject);
  }
  DirectInputCreate = saved;
}

TEST_F(DInputWrapTest, EnumerationTakesAtMostTwoJoysticks) {
  struct Case {
    int attached;
    int count;
    int looked;  // callback calls
  };
  // With three attached the callback runs twice, not three times: it ends the enumeration itself
  // once the second slot is filled, instead of turning down a third device.
  for (const Case c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{3, 2, 2}}) {
    ResetFakeDInput();
    for (int i = 1; i <= c.attached; ++i)
      FakeDI().joysticks.push_back(FakeJoystick("Stick " + std::to_string(i), i, false));
    EXPECT_EQ(CreateJoysticks(), c.count);
    EXPECT_EQ(FakeDI().enumeratedCalls, c.looked);
    EXPECT_EQ(DIJoy1 != nullptr, c.attached >= 1);
    EXPECT_EQ(DIJoy2 != nullptr, c.attached >= 2);
    EXPECT_EQ(Recorder().Count("di.EnumDevices(4,1)"), 1);
    EXPECT_EQ(Recorder().Count("di.CreateDevice(joy3)"), 0);  // the third is never opened
    if (DIJoy1) {
      EXPECT_EQ(DIJoy1->FProductName, "Stick 1");
    }
    if (DIJoy2) {
      EXPECT_EQ(DIJoy2->FProductName, "Stick 2");
    }
    if (DIJoy1) {
      EXPECT_EQ(DIJoy1->Owner(), Application);
    }
    if (c.attached == 0) {
      // Nothing found: a second call enumerates again.
      EXPECT_EQ(CreateJoysticks(), 0);
      EXPECT_EQ(Recorder().Count("di.EnumDevices(4,1)"), 2);
    } else {
      // With a joystick in a slot a second call is an error, while after an empty enumeration it
      // was allowed. That is why both slots are freed and cleared before the next case.
      try {
        CreateJoysticks();
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "CreateJoysticks called twice");
      }
    }
    FreeAndNil(DIJoy1);
    FreeAndNil(DIJoy2);
  }
  DIObject = nullptr;
  EXPECT_EQ(CreateJoysticks(), 0);  // no DirectInput: before the "twice" test
}

TEST_F(DInputWrapTest, AFailedJoystickEndsTheEnumeration) {
  FakeDI().joysticks = {FakeJoystick("A", 1, false), FakeJoystick("B", 2, false),
                        FakeJoystick("C", 3, false)};
  // The failure happens inside the enumeration callback. It must stop the enumeration there and
  // still reach the caller of CreateJoysticks with its own text.
  Recorder().Set("di.CreateDevice(joy1)", DIERR_INPUTLOST);
  try {
    CreateJoysticks();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "CreateDevice: " + DIResultText(DIERR_INPUTLOST));
  }
  EXPECT_EQ(FakeDI().enumeratedCalls, 1);  // no further joystick looked at
  ASSERT_NE(DIJoy1, nullptr);              // the slot holds the new object, without a device
  EXPECT_FALSE(DIJoy1->FDevice);
  EXPECT_EQ(DIJoy2, nullptr);
  // Such a joystick reads nothing, and says so, rather than crash.
  EXPECT_EQ(DIJoy1->GetState(), DIERR_NOTINITIALIZED);
  EXPECT_EQ(DIJoy1->SetPropDWord(DIPROP_DEADZONE, 0, -1), DIERR_NOTINITIALIZED);
  EXPECT_EQ(DIJoy1->Unacquire(), DIERR_NOTINITIALIZED);
}

TEST_F(DInputWrapTest, EnumeratorCallsBackOnTheMainThreadAndFreesItself) {
  FakeDI().joysticks = {FakeJoystick("A", 1, true), FakeJoystick("B", 2, false)};
  std::atomic<int> done{0};
  int32_t count = -1;
  bool onMain = false;
  const auto mainThread = std::this_thread::get_id();
  // The enumerator frees itself, so no pointer to it is kept, and its count is copied while the
  // callback runs. `done` is raised last: once the wait sees it, the other two values are written.
  new TDIJoyEnumerator([&](TObject* sender) {
    count = static_cast<TDIJoyEnumerator*>(sender)->FCount;
    onMain = mainThread == std::this_thread::get_id();
    ++done;
  });
  // The callback is served by the main thread's loop, so the wait has to run that loop; merely
  // sleeping would never see it.
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(DIJoy1->ForceFeedback);
  EXPECT_FALSE(DIJoy2->ForceFeedback);
}

TEST_F(DInputWrapTest, EnumeratorWithoutCallbackOrWithAFailure) {
  // No callback: it finishes and frees itself (the leak checker sees it go).
  new TDIJoyEnumerator(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Recorder().Count("di.EnumDevices done") == 1; }));

  // A failure: no callback; its message goes to the default exception handler.
  ResetFakeDInput();
  FreeAndNil(DIJoy1);
  FakeDI().joysticks = {FakeJoystick("A", 1, false)};
  Recorder().Set("joy1.SetDataFormat", DIERR_INVALIDPARAM);
  // Stands ready before the thread starts, so that the message box of the failure is recorded
  // however early it comes.
  MessageBoxRecorder boxes;
  bool called = false;
  new TDIJoyEnumerator([&](TObject*) { called = true; });
  ASSERT_TRUE(PumpUntil([&] { return !boxes.calls.empty(); }));
  EXPECT_EQ(boxes.calls[0].text, "SetDataFormat: " + DIResultText(DIERR_INVALIDPARAM));
  // Gives a callback queued by mistake the chance to run before its absence is checked.
  PumpUntilIdle();
  EXPECT_FALSE(called);
}

// The module ends while an enumeration is still inside DirectInput: the end waits for it, the
// enumeration finishes on the DirectInput object it began with, and the callback, whose window
// may be going, no longer runs.
TEST_F(DInputWrapTest, TheModulesEndWaitsForAnEnumerationStillRunning) {
  FakeDI().joysticks = {FakeJoystick("A", 1, false)};
  // Atomic because the hook may run on the enumerator's thread before the constructor's result is
  // stored here. Until then it reads null, which the hook takes as "not told to end yet".
  std::atomic<TDIJoyEnumerator*> enumerator{nullptr};
  std::atomic<bool> inside{false}, letGo{false};
  FakeDI().onEnumDevices = [&] {
    inside = true;
    // Held until the end has told the enumerator to end, or the test lets it go: an end that
    // does not wait must fail the test, not hang it.
    for (;;) {
      TDIJoyEnumerator* t = enumerator.load();
      if (letGo || (t && t->Terminated())) return;
      std::this_thread::yield();
    }
  };
  MessageBoxRecorder boxes;
  // The enumerator frees itself and cannot be asked whether it is gone. Its callback holds a copy
  // of this pointer instead, so a use count back at 1 means that the callback, and the enumerator
  // with it, has been destroyed.
  auto alive = std::make_shared<int>(0);  // held by the enumerator's callback until it is freed
  bool called = false;
  enumerator = new TDIJoyEnumerator([&called, alive](TObject*) { called = true; });
  ASSERT_TRUE(PumpUntil([&] { return inside.load(); }));

  FinalizeDInputWrapModule();
  // Taken before `letGo` is set: a 1 here can come only from an end that told the enumerator to
  // stop and waited for it. It is judged after the enumerator is gone, since the hook still uses
  // this test's locals until then.
  const int finishedBeforeTheEnd = Recorder().Count("di.EnumDevices done");
  letGo = true;
  ASSERT_TRUE(PumpUntil([&] { return alive.use_count() == 1; }));
  EXPECT_EQ(finishedBeforeTheEnd, 1);
  ASSERT_NE(DIJoy1, nullptr);
  EXPECT_TRUE(DIJoy1->FDevice);
  EXPECT_TRUE(boxes.calls.empty());
  PumpUntilIdle();
  EXPECT_FALSE(called);
}

// The module ends while the enumerator, its enumeration done, waits for the main thread to run
// its callback: the end does not wait for that (it would wait for itself), and the callback
// never runs.
TEST_F(DInputWrapTest, TheModulesEndLetsGoAnEnumeratorWaitingForTheMainThread) {
  FakeDI().joysticks = {FakeJoystick("A", 1, false)};
  auto alive = std::make_shared<int>(0);
  bool called = false;
  new TDIJoyEnumerator([&called, alive](TObject*) { called = true; });
  // Without running the loop, which would serve the callback.
  ASSERT_TRUE(WaitUntil([] { return Recorder().Count("di.EnumDevices done") == 1; }));

  // The enumerator is now waiting for this very thread. If the end waited for it in turn, neither
  // could go on and the test would hang here.
  FinalizeDInputWrapModule();
  ASSERT_TRUE(PumpUntil([&] { return alive.use_count() == 1; }));
  PumpUntilIdle();
  EXPECT_FALSE(called);
  ASSERT_NE(DIJoy1, nullptr);
  // The enumeration was complete before the end came, so the joystick it made keeps its device;
  // only the callback is dropped.
  EXPECT_TRUE(DIJoy1->FDevice);
}

}  // namespace
