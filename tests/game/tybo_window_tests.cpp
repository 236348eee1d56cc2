// The game window as FormCreate leaves it, its menus, the message log and the wave files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game/TyboDIU.h"
#include "game/TyboDPMsgs.h"
#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"
#include "tests/game/WatchedForm.h"
#include "tests/support/QtTest.h"

namespace {

class WindowTest : public GameFormTest {};

struct ItemWant {
  const char* caption;
  TShortCut shortCut;
  bool enabled, checked, radio;
};

void ExpectItems(TMenuItem* parent, const std::vector<ItemWant>& want) {
  ASSERT_EQ(parent->Count(), static_cast<int>(want.size())) << parent->Caption();
  for (size_t i = 0; i < want.size(); ++i) {
    TMenuItem* item = parent->Items(static_cast<int>(i));
    SCOPED_TRACE(want[i].caption);
    EXPECT_EQ(item->Caption(), want[i].caption);
    EXPECT_EQ(item->ShortCut(), want[i].shortCut);
    EXPECT_EQ(item->Enabled(), want[i].enabled);
    EXPECT_EQ(item->Checked(), want[i].checked);
    EXPECT_EQ(item->RadioItem(), want[i].radio);
  }
}

TEST_F(WindowTest, FormCreateLeavesTheMenuAsDesigned) {
  EXPECT_EQ(f->Caption(), "TyboForm");
  ASSERT_EQ(f->Menu(), f->MainMenu1);
  // Show Msgs, Sound and VBlank Data are commands on the bar itself. Without a display driver
  // that reads the scan line, VBlank Data is grey.
  ExpectItems(f->MainMenu1->Items(), {{"&Game", 0, true, false, false},
                                      {"&Control", 0, true, false, false},
                                      {"Hide &Msgs", 0, true, true, false},
                                      {"&Sound: On", 0, true, true, false},
                                      {"&VBlank Data", 0, false, false, false}});
  // Only the host serves; at start the game is alone and not host.
  ExpectItems(f->Game1, {{"&New Game", ShortCut(VK_F2), false, false, false},
                         {"&New Ball", ShortCut(VK_F3), false, false, false},
                         {"-", 0, true, false, false},
                         {"&Quit", 0, true, false, false}});
  ExpectItems(f->mControl, {{"&Keyboard", 0, true, false, true}, {"&Mouse", 0, true, true, true}});
  EXPECT_FALSE(f->FIsHost);
  EXPECT_TRUE(f->FAlone);
  EXPECT_EQ(f->FPlayerIndex, 0);
  EXPECT_TRUE(f->FBounceLoaded);
  EXPECT_TRUE(f->FBangLoaded);

  f->SetHost(true);
  EXPECT_TRUE(f->mNewGame->Enabled());
  EXPECT_TRUE(f->mNewBall->Enabled());
  EXPECT_EQ(f->FPlayerIndex, 1);
}

TEST_F(WindowTest, TheLogWindowOpensDirectlyBelowAsWideAnd150High) {
  ASSERT_NE(TyboDPMsgForm, nullptr);
  EXPECT_EQ(TyboDPMsgForm->Owner(), f);
  EXPECT_EQ(TyboDPMsgForm->Caption(), "DirectPlay Msgs");
  EXPECT_TRUE(TyboDPMsgForm->Visible());
  EXPECT_EQ(TyboDPMsgForm->Left(), f->Left());
  EXPECT_EQ(TyboDPMsgForm->Top(), f->Top() + f->Height());
  EXPECT_EQ(TyboDPMsgForm->Width(), f->Width());
  EXPECT_EQ(TyboDPMsgForm->Height(), 150);
  EXPECT_EQ(TyboDPMsgForm->MsgBox->Align(), TAlign::alClient);
  EXPECT_EQ(TyboDPMsgForm->MsgBox->ItemHeight(), 13);
  EXPECT_EQ(Lines()->Count(), 0);  // the design-time line is gone
}

TEST_F(WindowTest, EveryLogLineBecomesTheSelectedOne) {
  for (int i = 0; i < 30; ++i) {
    f->LogMsg(Format("line %d", i));
    ASSERT_EQ(TyboDPMsgForm->MsgBox->ItemIndex(), i);
  }
  EXPECT_EQ(Lines()->Strings(29), "line 29");
}

TEST_F(WindowTest, ShowMsgsFollowsTheLogWindowAlsoWhenItIsClosedDirectly) {
  f->LogMsg("kept");
  f->mShowMsgs->Click();
  EXPECT_FALSE(TyboDPMsgForm->Visible());
  EXPECT_FALSE(f->mShowMsgs->Checked());
  EXPECT_EQ(f->mShowMsgs->Caption(), "Show &Msgs");

  f->mShowMsgs->Click();
  EXPECT_TRUE(TyboDPMsgForm->Visible());
  EXPECT_EQ(f->mShowMsgs->Caption(), "Hide &Msgs");

  // The log window's own close button hides it; the item turns back.
  TyboDPMsgForm->Close();
  EXPECT_FALSE(TyboDPMsgForm->Visible());
  EXPECT_FALSE(f->mShowMsgs->Checked());
  EXPECT_EQ(f->mShowMsgs->Caption(), "Show &Msgs");
  f->mShowMsgs->Click();
  EXPECT_TRUE(TyboDPMsgForm->Visible());
  EXPECT_EQ(LogLines(), std::vector<std::string>{"kept"});
}

TEST_F(WindowTest, SoundAndControlItems) {
  f->mSound->Click();
  EXPECT_FALSE(f->mSound->Checked());
  EXPECT_EQ(f->mSound->Caption(), "&Sound: Off");
  f->mSound->Click();
  EXPECT_EQ(f->mSound->Caption(), "&Sound: On");

  // The Control items are one radio group.
  f->mControlKbd->Click();
  EXPECT_TRUE(f->mControlKbd->Checked());
  EXPECT_FALSE(f->mControlMouse->Checked());
  f->mControlMouse->Click();
  EXPECT_TRUE(f->mControlMouse->Checked());
  EXPECT_FALSE(f->mControlKbd->Checked());
}

TEST_F(WindowTest, AMissingOrTruncatedWaveLoadsAsSilence) {
  const std::string dir = ExtractFilePath(ParamStr(0));
  // A header that claims more than the file holds.
  const std::string truncated = "tybo_test_truncated.wav";
  {
    FILE* file = std::fopen((dir + truncated).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const unsigned char bytes[16] = {'R', 'I', 'F', 'F', 0x00, 0x10, 0,   0,
                                     'W', 'A', 'V', 'E', 'f',  'm',  't', ' '};
    std::fwrite(bytes, 1, sizeof bytes, file);
    std::fclose(file);
  }
  for (const std::string& name : {std::string("no_such_sound.wav"), truncated}) {
    SCOPED_TRACE(name);
    TMemoryStream* stream = nullptr;
    EXPECT_FALSE(f->LoadWave(stream, name));
    ASSERT_NE(stream, nullptr);  // made all the same
    EXPECT_EQ(stream->Size(), 0u);
    FreeAndNil(stream);
  }
  std::remove((dir + truncated).c_str());

  TMemoryStream* stream = nullptr;
  EXPECT_TRUE(f->LoadWave(stream, "d_bang.wav"));
  EXPECT_GT(stream->Size(), 44u);
  FreeAndNil(stream);

  // An installed copy keeps its sounds in share/zabbo beside its bin/.
  const std::filesystem::path share = std::filesystem::path(dir) / "../share/zabbo";
  std::filesystem::create_directories(share);
  std::filesystem::copy_file(dir + "d_bang.wav", share / "tybo_test_installed.wav",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(f->LoadWave(stream, "tybo_test_installed.wav"));
  EXPECT_GT(stream->Size(), 44u);
  FreeAndNil(stream);
  std::filesystem::remove_all(share.parent_path());
}

TEST_F(WindowTest, AWaveIsPlayedFromMemoryAfterTheOneBeforeIsStopped) {
  struct Case {
    const char* name;
    bool soundOn, loaded;
    bool played;
  };
  const Case cases[] = {
      {"sound on, wave loaded", true, true, true},
      {"sound off", false, true, false},
      {"a wave that did not load", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f->mSound->SetChecked(c.soundOn);
    sounds.Clear();
    f->PlayWave(c.loaded, f->FBangWave);
    if (!c.played) {
      EXPECT_TRUE(sounds.calls.empty());
      continue;
    }
    ASSERT_EQ(sounds.calls.size(), 2u);
    EXPECT_EQ(sounds.calls[0].sound, nullptr);  // a stop, waited for
    EXPECT_EQ(sounds.calls[0].flags, SND_SYNC);
    EXPECT_EQ(sounds.calls[1].sound, f->FBangWave->Memory());
    EXPECT_EQ(sounds.calls[1].flags, SND_MEMORY | SND_ASYNC);
  }
  f->mSound->SetChecked(true);
  f->PlayWave(true, nullptr);  // no stream at all: silence
  EXPECT_TRUE(sounds.calls.empty());

  // The window's end stops what plays before the waves' memory goes.
  sounds.Clear();
  FreeAndNil(f);
  ASSERT_FALSE(sounds.calls.empty());
  EXPECT_EQ(sounds.calls[0].sound, nullptr);
}

// The game window is the main form, so its F2 and F3 serve also while the log window has the
// focus: a host need not click back into the game first.
class WindowShortCuts : public GameServicesTest {};

TEST_F(WindowShortCuts, TheHostServesWithF2AndF3FromTheLogWindow) {
  HoldClockAndResetThrottles();
  TWatchedForm* f = nullptr;
  Application->CreateForm(f);
  f->FFrameTimer->SetEnabled(false);
  f->SetConnected(true);
  f->SetHost(true);
  f->SetAlone(false);
  f->FScore[0] = 4;
  f->Show();
  ASSERT_TRUE(TyboDPMsgForm->Visible());
  QWidget* log = TyboDPMsgForm->GetImpl()->widget;
  log->activateWindow();
  QApplication::setActiveWindow(log);
  ASSERT_TRUE(PumpUntil([&] { return log->isActiveWindow(); }));
  QWidget* list = TyboDPMsgForm->MsgBox->GetImpl()->widget;
  list->setFocus();

  QTest::keyClick(list, Qt::Key_F2);
  EXPECT_TRUE(f->FBallInPlay);
  EXPECT_EQ(f->FScore[0], 0);  // a new game
  f->FBallInPlay = false;
  QTest::keyClick(list, Qt::Key_F3);
  EXPECT_TRUE(f->FBallInPlay);
  EXPECT_EQ(f->NewBalls().size(), 2u);
  GameFormTest::LetTheEnumeratorGo(f);
  FreeAndNil(f);
  timeRelease();
}

// FormCreate stops at a failed display set-up: its message is shown, a failing quit is posted, and
// neither the steering device nor the frame timer is set up.
class WindowSetUp : public GameServicesTest {};

TEST_F(WindowSetUp, AFailedDisplaySetUpQuitsBeforeTheTimerExists) {
  MessageBoxRecorder boxes;
  Recorder().Set("DirectDrawCreate", DDERR_GENERIC);
  TWatchedForm* form = New<TWatchedForm>(nullptr);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].text, "DirectDrawCreate: Generic failure.");
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(ExitCode, 1);  // the start failed: so does the program
  ExitCode = 0;
  EXPECT_EQ(form->FFrameTimer, nullptr);
  EXPECT_TRUE(form->mControlKbd->Checked());
  EXPECT_EQ(form->mSound->Caption(), "&Sound");
  EXPECT_TRUE(TyboDPMsgForm->Visible());  // the log window came first
  FreeAndNil(form);
  EXPECT_EQ(TyboDPMsgForm, nullptr);
}

}  // namespace
