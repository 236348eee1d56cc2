// Module TyboDIU: Zabbo's game window. One class, its code split by concern:
//   TyboModel.cpp    the ball, the bats, the score and the roles
//   TyboFrame.cpp    the frame timer's tick, the status caption, pause and resume
//   TyboRender.cpp   drawing the playfield with DirectDraw
//   TyboWindow.cpp   set-up and tear-down, menus, wave sounds, the message log
//   TyboNet.cpp      the session and the game messages
//   TyboControls.cpp the Control menu, the steering devices and the force effects
#ifndef GAME_TYBODIU_H
#define GAME_TYBODIU_H

#include <cstdint>
#include <memory>
#include <string>

#include "input/DInput.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/ThreadTie.h"
#include "platform/winmm/MMSystem.h"

class TDDSurface;
class TDXTimer;
class TDIJoy;
class TObjectList;
class TMemoryStream;
class TDPlayer;
class TSessionEnumerator;
struct DPLCONNECTION;

// The one player component and the one session search, both owned by the game window.
extern TDPlayer* DPlayer;
extern TSessionEnumerator* SessionEnumerator;
// The game's own application GUID: sessions carry it, and the search looks only for it.
extern const GUID GameAppGUID;

// Where a ball trajectory sent to the other machine comes from.
enum TBallOrigin : uint8_t { boNewGame = 0, boNewBall = 1, boChangeDirection = 2 };
extern const char* const OriginNames[3];

// Indexed by the checked state of mShowMsgs.
extern const char* const ShowMsgsCaptions[2];

// The game's times are timeGetTime readings held as signed 32-bit values.
inline int32_t ClockMs() {
  return static_cast<int32_t>(timeGetTime());
}
// The throttles' test "now > last + interval", compared as signed 32-bit values (the sum wraps).
inline bool ClockPassed(int32_t now, int32_t last, int32_t interval) {
  return now > static_cast<int32_t>(static_cast<uint32_t>(last) + static_cast<uint32_t>(interval));
}

// How far serve a comes after serve b (before it when negative); the numbers wrap.
inline int ServeDiff(uint16_t a, uint16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a - b));
}

// The caption is rewritten, and the bat position sent, at most once per these intervals.
constexpr int32_t CaptionInterval = 500;
constexpr int32_t BatSendInterval = 50;

// Unit variables: the last bat position sent and when, the last caption refresh.
extern float LastSentBatY;
extern int32_t LastSentBatTime;
extern int32_t LastCaptionTime;

class TTyboForm : public TForm {
 public:
  explicit TTyboForm(TComponent* AOwner);
  ~TTyboForm() override;

  // Components, in the form's declaration order.
  TMainMenu* MainMenu1 = nullptr;
  TMenuItem* mControl = nullptr;
  TMenuItem* mControlKbd = nullptr;
  TMenuItem* mControlMouse = nullptr;
  TMenuItem* Game1 = nullptr;
  TMenuItem* mNewGame = nullptr;
  TMenuItem* mNewBall = nullptr;
  TMenuItem* N1 = nullptr;
  TMenuItem* mQuit = nullptr;
  TMenuItem* mShowMsgs = nullptr;
  TMenuItem* mSound = nullptr;
  TMenuItem* mVBLData = nullptr;

  // Event handlers.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormPaint(TObject* Sender);
  void FormResize(TObject* Sender);
  void mNewGameClick(TObject* Sender);
  void mNewBallClick(TObject* Sender);
  void mQuitClick(TObject* Sender);
  void mControlItemsClick(TObject* Sender);
  void mShowMsgsClick(TObject* Sender);
  void mSoundClick(TObject* Sender);
  void mVBLDataClick(TObject* Sender);
  void MsgFormHide(TObject* Sender);
  void TimerTick(TObject* Sender);
  void AppActivate(TObject* Sender);
  void AppDeactivate(TObject* Sender);
  void BuildJoystickMenu(TObject* Sender);

  // Game model and rules.
  bool MoveBall();
  bool HitBat(float BatTop);
  void DeflectAtBatEnd(bool TopEnd);
  void ReadControls();
  void SetHost(bool Value);
  void SetAlone(bool Value);

  // Playfield rendering.
  void CreateSurfaces(bool& Ready);
  void MakeColorSurface(TDDSurface*& Surface, int Width, int Height, TColor Color);
  bool RestoreSurfaces();

  // Window, sounds, log.
  void LogMsg(const std::string& Msg);
  // A measuring hook, off unless ZABBO_BALL_TRACE names a file: one line per call with the
  // clock and the ball's trajectory, so that two copies can be compared moment by moment.
  void TraceBall();
  bool LoadWave(TMemoryStream*& Stream, const std::string& FileName);

  // What the rules ask of the display and the sound; tests reach these through the platform's
  // fakes and test controls.
  bool InitDirectDraw();
  void PlayWave(bool Loaded, TMemoryStream* Stream);
  // The session: set-up, the search's result, the lobby's settings, DirectPlay's messages.
  // ConnectNetwork is virtual so that the rules tests can keep a form off the network.
  virtual bool ConnectNetwork();
  [[noreturn]] void FailConnect(const std::string& Msg);
  void SessionsEnumerated(TObject* Sender);
  bool ModifyConnInfo(DPLCONNECTION* ConnInfo);
  void DPSystemMessage(TObject* Sender);
  void DPUserMessage(TObject* Sender);
  // The game messages (tests read them back from the DirectPlay fakes).
  bool NetworkConnected();
  void SendBatPosition(float Pos);
  void SendNewBall(bool Serve);
  void SendBallOut();
  void SendLatencyProbe();
  // What the rules ask of the steering devices and the force effects (tests read the calls back
  // from the DirectInput fakes).
  double BatDelta();  // the change of the own bat that the chosen device asks for
  void StartSpring();
  void StopSpring();
  void PlayBounce(int32_t Gain, int32_t Angle);
  void ReleaseEffects();

  // Controls and force effects.
  void AddJoystickItem(TDIJoy* Joy, TMenuItem*& Item);
  void ReverseForcesClick(TObject* Sender);
  void CreateEffects();
  int32_t ScaleGain(int32_t Gain);

  // The origin SendNewBall announces for the current score.
  TBallOrigin NewBallOrigin(bool Serve) const;

  // One lost ball is one point on both copies, whatever notice of it comes late or twice: counts
  // the ball of serve `Serve` lost by player `Loser` unless it was counted already; false when
  // nothing changed.
  bool CountLostBall(uint16_t Serve, int32_t Loser);
  bool LostBallCounted(uint16_t Serve) const;

  // Fields, in the declaration order of the game window.
  TObjectList* FSessions = nullptr;
  TDDSurface* FPrimary = nullptr;
  TDDSurface* FBackBuffer = nullptr;
  TDDSurface* FBatSurface = nullptr;
  TDDSurface* FBallSurface = nullptr;
  bool FSurfacesReady = false;
  TDXTimer* FFrameTimer = nullptr;
  bool FBallInPlay = false;
  int32_t FPlayerIndex = 0;
  float FBatY[2] = {0, 0};
  int32_t FLatency = 0;
  int32_t FBallTime = 0;
  float FBallX0 = 0;
  float FBallY0 = 0;
  float FBallVX = 0;
  float FBallVY = 0;
  float FBallX = 0;
  float FBallY = 0;
  float FBallSize = 0;
  bool FBounceLoaded = false;
  bool FBangLoaded = false;
  TMemoryStream* FBounceWave = nullptr;  // owned
  TMemoryStream* FBangWave = nullptr;    // owned
  bool FIsHost = false;
  bool FAlone = true;
  int32_t FScore[2] = {0, 0};
  int32_t FFpsStart = 0;
  int32_t FFrameCount = 0;
  int32_t FNotVBLCount = 0;
  int32_t FMaxScanLine = -1;
  bool FForceOn = false;
  DIEFFECT FEffect{};
  LONG FDirection[2] = {0, 0};
  DWORD FAxes[2] = {0, 0};
  DIPERIODIC FPeriodic{};
  ComPtr<IDirectInputEffect> FSpring;
  ComPtr<IDirectInputEffect> FBounce;
  int32_t FBatPush = 0;
  int32_t FLastJoyX = 0;
  TDIJoy* FJoy = nullptr;  // not owned
  TMenuItem* FJoyItem1 = nullptr;
  TMenuItem* FJoyItem2 = nullptr;
  TMenuItem* FReverseItem = nullptr;
  bool FReverseForces = false;
  // Which serve the ball belongs to: the host numbers its serves (from 1: 0 is a serve unknown),
  // the others take the number from the serve, and every trajectory and ball out carries it.
  uint16_t FServe = 0;
  uint16_t FGameServe = 0;  // the serve that began the current game
  // The last balls lost, by serve: enough for the notices a cut link holds back.
  struct TLostBall {
    uint16_t Serve = 0;
    int32_t Loser = -1;  // -1: free
  };
  static constexpr int LostBallMemory = 16;
  TLostBall FLostBalls[LostBallMemory];
  int FNextLostBall = 0;
  // Let go when the form goes: the joystick enumeration may finish after that.
  std::shared_ptr<TThreadTie> FEnumeratorTie;

 protected:
  // Not erased while DirectDraw paints every client pixel.
  void WMEraseBkgnd(TWMEraseBkgnd& Message) override;
};

extern TTyboForm* TyboForm;

#endif
