// The game window's frame: its menu, the order of set-up and tear-down, the wave sounds and the
// message log.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/DDrawWrap.h"
#include "display/DXTimer.h"
#include "game/TyboDIU.h"
#include "game/TyboDPMsgs.h"
#include "input/DInputWrap.h"
#include "netplay/DPlayWrap.h"
#include "netplay/DPlayWrapUtils.h"
#include "platform/vcl/System.h"

TTyboForm* TyboForm = nullptr;

const char* const ShowMsgsCaptions[2] = {"Show &Msgs", "Hide &Msgs"};

namespace {

// A RIFF WAVE image whose declared length fits in `size` bytes.
bool IsWaveImage(const void* image, size_t size) {
  constexpr size_t kHeader = 12;  // "RIFF", the length of what follows, "WAVE"
  if (!image || size < kHeader) return false;
  const auto* b = static_cast<const unsigned char*>(image);
  const uint32_t rest = static_cast<uint32_t>(b[4]) | (static_cast<uint32_t>(b[5]) << 8) |
                        (static_cast<uint32_t>(b[6]) << 16) | (static_cast<uint32_t>(b[7]) << 24);
  return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0 &&
         static_cast<uint64_t>(rest) + 8 <= size;
}

}  // namespace

TTyboForm::TTyboForm(TComponent* AOwner) : TForm(AOwner) {
  SetCaption("TyboForm");
  Font()->SetName("MS Sans Serif");
  Font()->SetHeight(-11);
  SetBounds(393, 102, 453, 271);

  // Created in the form's declaration order; placed in the order of the menu bar.
  MainMenu1 = New<TMainMenu>(this);
  TMenuItem* bar = MainMenu1->Items();
  mControl = New<TMenuItem>(this);
  mControl->SetCaption("&Control");
  mControlKbd = New<TMenuItem>(this);
  mControlMouse = New<TMenuItem>(this);
  Game1 = AddMenuItem(this, bar, "&Game");
  bar->Add(mControl);
  mNewGame = AddMenuItem(this, Game1, "&New Game");
  mNewGame->SetShortCut(ShortCut(VK_F2));
  mNewGame->OnClick = Method(this, &TTyboForm::mNewGameClick);
  mNewBall = AddMenuItem(this, Game1, "&New Ball");
  mNewBall->SetShortCut(ShortCut(VK_F3));
  mNewBall->OnClick = Method(this, &TTyboForm::mNewBallClick);
  N1 = AddMenuItem(this, Game1, "-");
  mQuit = AddMenuItem(this, Game1, "&Quit");
  mQuit->OnClick = Method(this, &TTyboForm::mQuitClick);

  mControlKbd->SetCaption("&Keyboard");
  mControlKbd->SetRadioItem(true);
  mControlKbd->SetChecked(true);
  mControlKbd->OnClick = Method(this, &TTyboForm::mControlItemsClick);
  mControl->Add(mControlKbd);
  mControlMouse->SetCaption("&Mouse");
  mControlMouse->SetRadioItem(true);
  mControlMouse->OnClick = Method(this, &TTyboForm::mControlItemsClick);
  mControl->Add(mControlMouse);

  // Commands on the menu bar itself.
  mShowMsgs = AddMenuItem(this, bar, ShowMsgsCaptions[0]);
  mShowMsgs->OnClick = Method(this, &TTyboForm::mShowMsgsClick);
  mSound = AddMenuItem(this, bar, "&Sound");
  mSound->OnClick = Method(this, &TTyboForm::mSoundClick);
  mVBLData = AddMenuItem(this, bar, "&VBlank Data");
  mVBLData->OnClick = Method(this, &TTyboForm::mVBLDataClick);
  SetMenu(MainMenu1);

  OnCreate = Method(this, &TTyboForm::FormCreate);
  OnDestroy = Method(this, &TTyboForm::FormDestroy);
  OnPaint = Method(this, &TTyboForm::FormPaint);
  OnResize = Method(this, &TTyboForm::FormResize);
}

TTyboForm::~TTyboForm() {
  if (FEnumeratorTie) FEnumeratorTie->LetGo();
  // The application, the timer thread and the log window must not call into a form that is
  // going; what they hold of it goes first, while the form is still whole.
  if (Application) {
    Application->OnActivate = nullptr;
    Application->OnDeactivate = nullptr;
  }
  FreeAndNil(FFrameTimer);
  // The search and the player leave before the handlers they call go; the player leaves the
  // session as it goes.
  if (SessionEnumerator && SessionEnumerator->Owner() == this) FreeAndNil(SessionEnumerator);
  if (DPlayer && DPlayer->Owner() == this) FreeAndNil(DPlayer);
  delete FSessions;
  FSessions = nullptr;
  if (TyboDPMsgForm && TyboDPMsgForm->Owner() == this) {
    TyboDPMsgForm->OnHide = nullptr;
    FreeAndNil(TyboDPMsgForm);
  }
  // FormDestroy has stopped the sound and freed these, unless it did not run.
  if (FBounceWave || FBangWave) {
    sndPlaySoundA(nullptr, SND_SYNC);
    FreeAndNil(FBounceWave);
    FreeAndNil(FBangWave);
  }
  if (TyboForm == this) {
    SetUserNoticeHandler(nullptr);
    TyboForm = nullptr;
  }
}

void TTyboForm::FormCreate(TObject* Sender) {
  Randomize();
  FBounceLoaded = LoadWave(FBounceWave, "sbounce.wav");
  FBangLoaded = LoadWave(FBangWave, "d_bang.wav");

  TyboDPMsgForm = New<TTyboDPMsgForm>(this);
  TyboDPMsgForm->OnHide = Method(this, &TTyboForm::MsgFormHide);
  TyboDPMsgForm->MsgBox->Items()->Clear();
  // Directly below the game window, as wide, 150 high.
  TyboDPMsgForm->SetBounds(Left(), Top() + Height(), Width(), 150);
  mShowMsgsClick(this);
  // What the platform tells the user (a desktop that cannot hold the pointer) goes to the log too.
  SetUserNoticeHandler([](const char* line) {
    if (TyboForm) TyboForm->LogMsg(line);
  });

  SetHost(false);
  SetAlone(true);

  if (!ConnectNetwork() || !InitDirectDraw()) {
    // A start that failed ends with a status that says so (the message box has told the user).
    PostQuitMessage(1);
    return;
  }

  // The joysticks are found on a thread of their own; the menu follows when they are.
  FEnumeratorTie = std::make_shared<TThreadTie>();
  new TDIJoyEnumerator([this, tie = FEnumeratorTie](TObject* sender) {
    if (!tie->OwnerGone()) BuildJoystickMenu(sender);
  });
  mControlItemsClick(mControlMouse);

  // The throttles compare signed clock readings, so a start at 0 would hold the first caption
  // and bat position back for as long as the clock reads negative (up to 24.8 days on a machine
  // that has been up that long). They start one interval before now: the first tick acts at once.
  const auto now = static_cast<uint32_t>(ClockMs());
  LastCaptionTime = static_cast<int32_t>(now - static_cast<uint32_t>(CaptionInterval) - 1u);
  LastSentBatTime = static_cast<int32_t>(now - static_cast<uint32_t>(BatSendInterval) - 1u);

  FFrameTimer = New<TDXTimer>(this);
  FFrameTimer->SetInterval(10);
  // The tick runs on the main thread through the application's dispatch, so that an exception
  // in it is reported and the game goes on.
  FFrameTimer->SetOnTimer(
      [this](TObject* timer) { DispatchEvent(timer, [this, timer] { TimerTick(timer); }); });
  FFrameTimer->SetEnabled(true);

  Application->OnDeactivate = Method(this, &TTyboForm::AppDeactivate);
  Application->OnActivate = Method(this, &TTyboForm::AppActivate);
  mSoundClick(this);

  // The vertical-blank statistics can only be shown where the driver reads the scan line.
  DDCAPS driverCaps{};
  DDCAPS emulationCaps{};
  driverCaps.dwSize = 380;
  emulationCaps.dwSize = 380;
  if (DDraw4) DDraw4->GetCaps(&driverCaps, &emulationCaps);
  if (driverCaps.dwCaps & DDCAPS_READSCANLINE) {
    mVBLDataClick(this);
  } else {
    mVBLData->SetEnabled(false);
  }
}

void TTyboForm::FormDestroy(TObject* Sender) {
  // No sound may still play from the memory about to be freed.
  sndPlaySoundA(nullptr, SND_SYNC);
  FreeAndNil(FBounceWave);
  FreeAndNil(FBangWave);
  ReleaseEffects();
}

void TTyboForm::LogMsg(const std::string& Msg) {
  // The end-to-end tests read the log from the standard output: the log is a window.
  static const bool echo = std::getenv("ZABBO_LOG_STDOUT") != nullptr;
  if (echo) {
    std::printf("log: %s\n", Msg.c_str());
    std::fflush(stdout);
  }
  if (!TyboDPMsgForm) return;
  TStrings* lines = TyboDPMsgForm->MsgBox->Items();
  lines->Add(Msg);
  TyboDPMsgForm->MsgBox->SetItemIndex(lines->Count() - 1);
}

bool TTyboForm::LoadWave(TMemoryStream*& Stream, const std::string& FileName) {
  FreeAndNil(Stream);
  Stream = new TMemoryStream;
  const std::string exe = Application ? Application->ExeName() : ParamStr(0);
  // Beside the program, or where an installed copy keeps them (share/zabbo beside its bin/).
  bool read = false;
  for (const std::string& dir : {ExtractFilePath(exe), ExtractFilePath(exe) + "../share/zabbo/"}) {
    try {
      Stream->LoadFromFile(dir + FileName);
      read = true;
      break;
    } catch (...) {
      Stream->Clear();
    }
  }
  // A missing or unreadable wave only silences that sound.
  if (!read) return false;
  // The sound service reads the image's length from its header: one that claims more than the
  // file holds would make it read past the stream, so such a file counts as unreadable.
  if (!IsWaveImage(Stream->Memory(), Stream->Size())) {
    Stream->Clear();
    return false;
  }
  return true;
}

void TTyboForm::PlayWave(bool Loaded, TMemoryStream* Stream) {
  if (!Loaded || !Stream || !mSound->Checked()) return;
  sndPlaySoundA(nullptr, SND_SYNC);
  sndPlaySoundA(static_cast<LPCSTR>(Stream->Memory()), SND_MEMORY | SND_ASYNC);
}

void TTyboForm::mQuitClick(TObject* Sender) {
  Close();
}

void TTyboForm::mSoundClick(TObject* Sender) {
  // A sound already playing runs to its end.
  mSound->SetChecked(!mSound->Checked());
  mSound->SetCaption(mSound->Checked() ? "&Sound: On" : "&Sound: Off");
}

void TTyboForm::mShowMsgsClick(TObject* Sender) {
  mShowMsgs->SetChecked(!mShowMsgs->Checked());
  mShowMsgs->SetCaption(ShowMsgsCaptions[mShowMsgs->Checked() ? 1 : 0]);
  if (!TyboDPMsgForm) return;
  if (mShowMsgs->Checked()) {
    TyboDPMsgForm->Show();
  } else {
    TyboDPMsgForm->Hide();
  }
}

void TTyboForm::MsgFormHide(TObject* Sender) {
  // Also reached through the log window's own close button.
  if (Destroying() || !TyboDPMsgForm) return;
  mShowMsgs->SetChecked(TyboDPMsgForm->Visible());
  mShowMsgs->SetCaption(ShowMsgsCaptions[mShowMsgs->Checked() ? 1 : 0]);
}
