// Module VimbleU: Vimble's one window. Finds the joysticks, lets the user pick one and one or two
// axes, and plays a custom force of 1000 samples, showing how long its download took.
#ifndef FORCETOOL_VIMBLEU_H
#define FORCETOOL_VIMBLEU_H

#include <cstdint>

#include "input/DInput.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

class TDIJoy;

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* AOwner);

  // Components, in the form's declaration order.
  TLabel* lSelectedDevice = nullptr;
  TLabel* lAxes = nullptr;
  TButton* bPlayEffect = nullptr;
  TLabel* lDownloadTime = nullptr;
  TMainMenu* MainMenu1 = nullptr;
  TMenuItem* File1 = nullptr;
  TMenuItem* mfileExit = nullptr;
  TMenuItem* mControl = nullptr;
  TMenuItem* Axes1 = nullptr;
  TMenuItem* mAxes1 = nullptr;
  TMenuItem* mAxes2 = nullptr;

  void FormCreate(TObject* Sender);
  void bPlayEffectClick(TObject* Sender);
  void mAxesClick(TObject* Sender);
  void mfileExitClick(TObject* Sender);
  void JoysticksFound(TObject* Sender);
  void AddJoystickItem(TDIJoy* Joy, TMenuItem*& Item);
  void SelectDevice(TObject* Sender);
  bool CreateEffect();
  void ReleaseEffect();

  TDIJoy* FJoy = nullptr;  // not owned
  TMenuItem* FJoyItem1 = nullptr;
  TMenuItem* FJoyItem2 = nullptr;
};

extern TForm1* Form1;

// Module state, alive for the whole run.
constexpr int ForceSamples = 1000;
extern int32_t AxisCount;
extern ComPtr<IDirectInputEffect> Effect;
extern DIEFFECT EffectDesc;
extern DWORD EffectAxes[2];
extern LONG EffectDirection[2];
extern DICUSTOMFORCE CustomForce;
extern LONG ForceData[ForceSamples];
extern const char* const ForceFXWords[2];  // "has", "no"

// The module's end: the effect goes before the joysticks and DirectInput.
void FinalizeVimbleModule();

#endif
