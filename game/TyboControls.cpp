// The Control menu, the steering devices and the force effects of a chosen joystick.
#include <algorithm>

#include "game/TyboDIU.h"
#include "input/DInputWrap.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Keys that move the bat up, and down: E/X, the keypad, the arrows.
constexpr BYTE UpKeys[] = {DIK_E, DIK_NUMPAD4, DIK_NUMPAD8, DIK_LEFT, DIK_UP};
constexpr BYTE DownKeys[] = {DIK_X, DIK_NUMPAD2, DIK_NUMPAD6, DIK_RIGHT, DIK_DOWN};
constexpr double KeyStep = 0.04;     // per tick
constexpr double MouseStep = 0.003;  // per mickey
constexpr double JoyScale = 0.001;   // per unit of the 0..1000 range
constexpr double BatHalfHeight = 0.125;
constexpr int64_t NominalMaxForce = 10;  // newtons, for a device that reports none

bool AnyDown(const BYTE* keys, const BYTE (&which)[5]) {
  for (BYTE k : which)
    if (keys[k] & 0x80) return true;
  return false;
}

}  // namespace

double TTyboForm::BatDelta() {
  // The result of GetState is not looked at: a failed read leaves the last state in the buffer.
  if (mControlKbd->Checked()) {
    if (!DIKeyboard) return 0;
    DIKeyboard->GetState();
    double d = AnyDown(DIKeyboard->Keys, UpKeys) ? -KeyStep : 0;
    if (AnyDown(DIKeyboard->Keys, DownKeys)) d += KeyStep;
    FBatPush = 0;
    return d;
  }
  if (mControlMouse->Checked()) {
    if (!DIMouse) return 0;
    DIMouse->GetState();
    FBatPush = DIMouse->State.lX;
    return DIMouse->State.lY * MouseStep;
  }
  if (FJoy) {
    FJoy->GetState();
    // The bat's centre follows the stick absolutely.
    const double d = FJoy->State.lY * JoyScale - BatHalfHeight - FBatY[FPlayerIndex];
    FBatPush = FJoy->State.lX - FLastJoyX;
    FLastJoyX = FJoy->State.lX;
    return d;
  }
  return 0;
}

void TTyboForm::BuildJoystickMenu(TObject* Sender) {
  AddJoystickItem(DIJoy1, FJoyItem1);
  AddJoystickItem(DIJoy2, FJoyItem2);
  if (!DIJoy1) return;
  FReverseItem = New<TMenuItem>(this);
  FReverseItem->SetCaption("Reverse Forces");
  FReverseItem->OnClick = Method(this, &TTyboForm::ReverseForcesClick);
  mControl->Add(New<TMenuItem>(this));
  mControl->Items(mControl->Count() - 1)->SetCaption("-");
  mControl->Add(FReverseItem);
  mControlItemsClick(FJoyItem1);
}

void TTyboForm::AddJoystickItem(TDIJoy* Joy, TMenuItem*& Item) {
  if (!Joy) return;
  Item = New<TMenuItem>(this);
  Item->OnClick = Method(this, &TTyboForm::mControlItemsClick);
  Item->Tag = reinterpret_cast<intptr_t>(Joy);
  Item->SetCaption(Joy->FProductName);
  Item->SetRadioItem(true);
  mControl->Add(Item);
  LogMsg("Joystick detected: " + Joy->FProductName);

  // What the device reports is logged as it comes; a failed query leaves the record's zeros.
  const std::pair<DWORD, const char*> axes[] = {
      {DIJOFS_X, "  Max. Force (X): %d N, Resolution %d steps"},
      {DIJOFS_Y, "  Max. Force (Y): %d N, Resolution %d steps"}};
  for (const auto& [ofs, line] : axes) {
    DIDEVICEOBJECTINSTANCEA info{};
    info.dwSize = sizeof info;
    Joy->FDevice->GetObjectInfo(&info, ofs, DIPH_BYOFFSET);
    LogMsg(Format(line, static_cast<int>(info.dwFFMaxForce),
                  static_cast<int>(info.dwFFForceResolution)));
  }
  Joy->SetCoopLevel(DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  Joy->SetPropRange(DIPROP_RANGE, 0, 1000, -1);
  Joy->SetPropDWord(DIPROP_DEADZONE, 0, -1);
  // The device's own centring is off: the game's spring is the only centring force.
  Joy->SetPropDWord(DIPROP_AUTOCENTER, DIPROPAUTOCENTER_OFF, -1);
}

void TTyboForm::mControlItemsClick(TObject* Sender) {
  if (FJoy) ReleaseEffects();
  FJoy = nullptr;
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (item && (item == FJoyItem1 || item == FJoyItem2)) {
    FJoy = reinterpret_cast<TDIJoy*>(item->Tag);
    FForceOn = FJoy->ForceFeedback;
    if (FForceOn) {
      CreateEffects();
      StartSpring();
      StopSpring();
      if (FBallInPlay) StartSpring();
    }
  }
  // The cursor is decided before the new item is checked: choosing the mouse twice hides it once.
  if (Sender == mControlMouse && !mControlMouse->Checked()) {
    ShowCursor(FALSE);
  } else if (Sender != mControlMouse && mControlMouse->Checked()) {
    ShowCursor(TRUE);
  }
  if (item) item->SetChecked(true);
}

void TTyboForm::ReverseForcesClick(TObject* Sender) {
  FReverseItem->SetChecked(!FReverseItem->Checked());
  FReverseForces = FReverseItem->Checked();
}

void TTyboForm::CreateEffects() {
  FAxes[0] = DIJOFS_X;
  FAxes[1] = DIJOFS_Y;
  FDirection[0] = 0;
  FDirection[1] = 0;
  DICONDITION conditions[2] = {};
  for (DICONDITION& c : conditions) {
    c.lPositiveCoefficient = 1000;
    c.lNegativeCoefficient = 1000;
  }
  FEffect = DIEFFECT{};
  FEffect.dwSize = sizeof(DIEFFECT);
  FEffect.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
  FEffect.dwDuration = INFINITE;
  FEffect.dwSamplePeriod = 0;
  FEffect.dwGain = 10000;
  FEffect.dwTriggerButton = DIEB_NOTRIGGER;
  FEffect.dwTriggerRepeatInterval = 0;
  FEffect.cAxes = 2;
  FEffect.rgdwAxes = FAxes;
  FEffect.rglDirection = FDirection;
  FEffect.lpEnvelope = nullptr;
  FEffect.cbTypeSpecificParams = sizeof conditions;
  FEffect.lpvTypeSpecificParams = conditions;
  HRESULT hr = FJoy->FDevice->CreateEffect(GUID_Spring, &FEffect, &FSpring, nullptr);
  // The conditions are a temporary of the spring's creation alone.
  FEffect.cbTypeSpecificParams = 0;
  FEffect.lpvTypeSpecificParams = nullptr;
  if (FAILED(hr)) {
    ShowMessage("Create spring effect: " + DIResultText(hr));
    FForceOn = false;
    return;
  }

  FPeriodic.dwMagnitude = 10000;
  FPeriodic.lOffset = 0;
  FPeriodic.dwPhase = 0;
  FPeriodic.dwPeriod = 600000;
  FEffect.dwDuration = 300000;
  FEffect.cbTypeSpecificParams = sizeof(DIPERIODIC);
  FEffect.lpvTypeSpecificParams = &FPeriodic;
  hr = FJoy->FDevice->CreateEffect(GUID_Triangle, &FEffect, &FBounce, nullptr);
  if (FAILED(hr)) {
    ShowMessage("Create bounce effect: " + DIResultText(hr));
    FForceOn = false;
  }
}

int32_t TTyboForm::ScaleGain(int32_t Gain) {
  DIDEVICEOBJECTINSTANCEA info{};
  info.dwSize = sizeof info;
  const HRESULT hr = FJoy->FDevice->GetObjectInfo(&info, DIJOFS_X, DIPH_BYOFFSET);
  // A device that reports no maximum force, or no answer, is taken as one of the nominal 10 N
  // rather than divided by. The product is formed in 64 bits, so no gain can overflow it.
  const int64_t maxForce =
      FAILED(hr) || info.dwFFMaxForce == 0 ? NominalMaxForce : int64_t{info.dwFFMaxForce};
  const int64_t quotient = (int64_t{Gain} * 8) / maxForce;
  const int32_t scaled =
      quotient > 10000 ? 10000 : static_cast<int32_t>(std::max<int64_t>(quotient, INT32_MIN));
  LogMsg(Format("Gain: %d, scaled: %d", Gain, scaled));
  return scaled;
}

void TTyboForm::PlayBounce(int32_t Gain, int32_t Angle) {
  if (!FJoy || !FForceOn) return;
  if (FReverseForces) Angle += 180;
  FDirection[0] = Angle * 100;
  if (Gain < 0) Gain = 0;
  FEffect.dwGain = static_cast<DWORD>(ScaleGain(Gain));
  if (FBounce) FBounce->SetParameters(&FEffect, DIEP_DIRECTION | DIEP_GAIN | DIEP_START);
}

void TTyboForm::StartSpring() {
  if (!FJoy || !FForceOn) return;
  // The first acquisition applies the joystick's exclusive foreground level.
  FJoy->Acquire();
  if (FSpring) FSpring->Start(1, 0);
}

void TTyboForm::StopSpring() {
  if (!FJoy || !FForceOn) return;
  if (FSpring) FSpring->Stop();
}

void TTyboForm::ReleaseEffects() {
  if (FBounce) FBounce->Unload();
  if (FSpring) FSpring->Unload();
  FBounce = nullptr;
  FSpring = nullptr;
}
