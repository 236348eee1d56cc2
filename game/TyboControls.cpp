// The Control menu, the steering devices and the force effects. The keyboard and mouse readings,
// the joysticks and their effects come with the input devices; until then no device is found
// and the bat stays where it is.
#include "game/TyboDIU.h"

double TTyboForm::BatDelta() {
  // No device: no change, and FBatPush keeps its value.
  return 0;
}

void TTyboForm::mControlItemsClick(TObject* Sender) {
  if (FJoy) ReleaseEffects();
  FJoy = nullptr;
  // A joystick entry (FJoyItem1, FJoyItem2) selects its joystick here once joysticks are found.

  // The cursor is decided before the new item is checked: choosing the mouse twice hides it once.
  if (Sender == mControlMouse && !mControlMouse->Checked()) {
    ShowCursor(FALSE);
  } else if (Sender != mControlMouse && mControlMouse->Checked()) {
    ShowCursor(TRUE);
  }
  if (auto* item = dynamic_cast<TMenuItem*>(Sender)) item->SetChecked(true);
}

void TTyboForm::BuildJoystickMenu(TObject* Sender) {}

void TTyboForm::StartSpring() {}

void TTyboForm::StopSpring() {}

void TTyboForm::PlayBounce(int32_t Gain, int32_t Angle) {}

void TTyboForm::ReleaseEffects() {}
