/*
 * Builds the window in code and drives a force-feedback effect from its menus and button. Once
 * joysticks are found, choosing a device or an axis count goes through SelectDevice, which drops
 * the old effect and creates a new one; the button then fills in the samples, downloads them and
 * starts the effect. The handlers share the module's AxisCount, Effect and EffectDesc, so the axis
 * count must be set before a device is selected, and the old effect released while FJoy still
 * points to its device.
 */
#include "forcetool/VimbleU.h"

#include <cstdio>

#include "input/DInputWrap.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/SysUtils.h"
#include "platform/winmm/MMSystem.h"

TForm1* Form1 = nullptr;

int32_t AxisCount = 0;
ComPtr<IDirectInputEffect> Effect;
// Holds pointers to EffectAxes, EffectDirection and CustomForce, which points on to ForceData.
// bPlayEffectClick passes it to DirectInput again long after CreateEffect has returned, so none of
// these can be a local.
DIEFFECT EffectDesc = {};
DWORD EffectAxes[2] = {0, 0};
LONG EffectDirection[2] = {0, 0};
DICUSTOMFORCE CustomForce = {};
LONG ForceData[ForceSamples] = {};
const char* const ForceFXWords[2] = {"has", "no"};

namespace {

TLabel* Label(TForm* form, int left, int top, int width, int height, const char* caption) {
  TLabel* label = New<TLabel>(form);
  label->SetParent(form);
  label->SetBounds(left, top, width, height);
  label->SetCaption(caption);
  return label;
}

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  SetCaption("Vimble");
  Font()->SetName("MS Sans Serif");
  Font()->SetHeight(-11);
  SetBounds(359, 199, 269, 209);

  lSelectedDevice = Label(this, 8, 8, 225, 33, "lSelectedDevice");
  lSelectedDevice->SetAutoSize(false);
  lSelectedDevice->SetWordWrap(true);
  lAxes = Label(this, 8, 56, 25, 13, "lAxes");
  bPlayEffect = New<TButton>(this);
  bPlayEffect->SetParent(this);
  bPlayEffect->SetBounds(8, 88, 129, 25);
  bPlayEffect->SetCaption("Play Effect");
  bPlayEffect->OnClick = Method(this, &TForm1::bPlayEffectClick);
  lDownloadTime = Label(this, 8, 128, 73, 13, "lDownloadTime");

  MainMenu1 = New<TMainMenu>(this);
  TMenuItem* bar = MainMenu1->Items();
  File1 = AddMenuItem(this, bar, "&File");
  mfileExit = AddMenuItem(this, File1, "E&xit");
  mfileExit->OnClick = Method(this, &TForm1::mfileExitClick);
  mControl = AddMenuItem(this, bar, "&Control");
  Axes1 = AddMenuItem(this, bar, "&Axes");
  mAxes1 = AddMenuItem(this, Axes1, "1");
  // mAxesClick takes the axis count from Tag.
  mAxes1->Tag = 1;
  mAxes1->SetRadioItem(true);
  mAxes1->OnClick = Method(this, &TForm1::mAxesClick);
  mAxes2 = AddMenuItem(this, Axes1, "2");
  mAxes2->Tag = 2;
  mAxes2->SetRadioItem(true);
  mAxes2->OnClick = Method(this, &TForm1::mAxesClick);
  SetMenu(MainMenu1);

  OnCreate = Method(this, &TForm1::FormCreate);
}

void TForm1::FormCreate(TObject* Sender) {
  new TDIJoyEnumerator(Method(this, &TForm1::JoysticksFound));
}

void TForm1::JoysticksFound(TObject* Sender) {
  AddJoystickItem(DIJoy1, FJoyItem1);
  AddJoystickItem(DIJoy2, FJoyItem2);
  if (DIJoy1) {
    // The axis count comes first: no joystick item is checked yet, so this only sets AxisCount to
    // 2. The other way round, the effect would first be created with 0 axes.
    mAxesClick(mAxes2);
    SelectDevice(FJoyItem1);
  } else {
    Application->MessageBox("Sorry, can't find any game controllers.", Application->Title, MB_OK);
    Close();
  }
}

// Without a joystick Item stays null, which mAxesClick tests for.
void TForm1::AddJoystickItem(TDIJoy* Joy, TMenuItem*& Item) {
  if (!Joy) return;
  Item = New<TMenuItem>(this);
  Item->OnClick = Method(this, &TForm1::SelectDevice);
  // The item carries the bare pointer that SelectDevice casts back, so the joystick must outlive
  // its menu item.
  Item->Tag = reinterpret_cast<intptr_t>(Joy);
  Item->SetCaption(Joy->FProductName);
  Item->SetRadioItem(true);
  // The device's own centring spring would otherwise add to the force being played.
  Joy->SetPropDWord(DIPROP_AUTOCENTER, DIPROPAUTOCENTER_OFF, -1);
  mControl->Add(Item);
}

void TForm1::SelectDevice(TObject* Sender) {
  // Must run before FJoy changes, as ReleaseEffect unacquires the device FJoy points to.
  if (FJoy) ReleaseEffect();
  FJoy = nullptr;
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (!item) return;
  item->SetChecked(true);
  FJoy = reinterpret_cast<TDIJoy*>(item->Tag);
  lSelectedDevice->SetCaption(Format("Selected: %s (%s Force FX)", FJoy->FProductName.c_str(),
                                     ForceFXWords[FJoy->ForceFeedback ? 0 : 1]));
  // CreateEffect is reached only for a device with force feedback; if it fails, the button is
  // disabled.
  bPlayEffect->SetEnabled(FJoy->ForceFeedback && CreateEffect());
}

void TForm1::mAxesClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (!item) return;
  item->SetChecked(true);
  AxisCount = static_cast<int32_t>(item->Tag);
  lAxes->SetCaption("Axes: " + std::to_string(item->Tag));
  // An existing effect keeps its old axes, so the checked joystick is selected again to rebuild it
  // with the new AxisCount.
  if (FJoyItem1 && FJoyItem1->Checked())
    SelectDevice(FJoyItem1);
  else if (FJoyItem2 && FJoyItem2->Checked())
    SelectDevice(FJoyItem2);
}

bool TForm1::CreateEffect() {
  FJoy->GetState();
  EffectAxes[0] = DIJOFS_X;
  EffectAxes[1] = AxisCount == 2 ? DIJOFS_Y : 0;
  EffectDirection[0] = 9000;
  EffectDirection[1] = 0;

  CustomForce.cChannels = static_cast<DWORD>(AxisCount);
  CustomForce.dwSamplePeriod = 100000;
  CustomForce.cSamples = ForceSamples;
  // The samples may still be zeros here; bPlayEffectClick fills them in before the download.
  CustomForce.rglForceData = ForceData;

  EffectDesc = {};
  EffectDesc.dwSize = sizeof(DIEFFECT);
  EffectDesc.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
  // In microseconds: one second.
  EffectDesc.dwDuration = 1000000;
  EffectDesc.dwSamplePeriod = 0;
  EffectDesc.dwGain = 10000;
  EffectDesc.dwTriggerButton = DIEB_NOTRIGGER;
  EffectDesc.dwTriggerRepeatInterval = 0;
  EffectDesc.cAxes = static_cast<DWORD>(AxisCount);
  EffectDesc.rgdwAxes = EffectAxes;
  EffectDesc.rglDirection = EffectDirection;
  EffectDesc.lpEnvelope = nullptr;
  EffectDesc.cbTypeSpecificParams = sizeof(DICUSTOMFORCE);
  EffectDesc.lpvTypeSpecificParams = &CustomForce;

  const HRESULT hr = FJoy->FDevice->CreateEffect(GUID_CustomForce, &EffectDesc, &Effect, nullptr);
  if (FAILED(hr)) {
    Application->MessageBox("Create Effect: " + DIResultText(hr), Application->Title, MB_OK);
    return false;
  }
  return true;
}

void TForm1::ReleaseEffect() {
  if (Effect) Effect->Unload();
  Effect = nullptr;
  if (FJoy) FJoy->Unacquire();
}

void TForm1::bPlayEffectClick(TObject* Sender) {
  if (!FJoy || !Effect) return;
  // A failed step ends the click with its result's text, so that no time is shown for a download
  // that did not happen or an effect that does not play.
  DICheck(FJoy->Acquire(), "Acquire");
  Effect->Unload();  // the next download is a full one
  CustomForce.cSamples = ForceSamples;
  // A square wave in blocks of 100 samples: 0 to 99 give -10000, 100 to 199 give 10000, and so on
  // up to 900 to 999 at 10000.
  for (int i = 0; i < ForceSamples; ++i) ForceData[i] = (i / 100) % 2 == 1 ? 10000 : -10000;

  // Nothing but the two DirectInput calls between the clock readings.
  const DWORD t0 = timeGetTime();
  DICheck(Effect->SetParameters(&EffectDesc, DIEP_TYPESPECIFICPARAMS | DIEP_NODOWNLOAD),
          "SetParameters");
  // The result is checked only after the second clock reading, which keeps that check out of the
  // measured time.
  const HRESULT downloaded = Effect->Download();
  const DWORD t1 = timeGetTime();
  DICheck(downloaded, "Download");
  DICheck(Effect->Start(1, 0), "Start");
  // The unsigned difference holds when the clock wraps: from 0xFFFFFFF0 to 0x10 gives 32.
  lDownloadTime->SetCaption(
      Format("Download time for 1000 samples: %d msec", static_cast<int>(t1 - t0)));
}

void TForm1::mfileExitClick(TObject* Sender) {
  Close();
}

void FinalizeVimbleModule() {
  // Releases the effect now instead of leaving it to the destruction of globals after main
  // returns.
  Effect = nullptr;
}
