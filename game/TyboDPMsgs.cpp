// The message-log window. It has no handlers of its own; the game window sets its OnHide.
#include "game/TyboDPMsgs.h"

TTyboDPMsgForm* TyboDPMsgForm = nullptr;

TTyboDPMsgForm::TTyboDPMsgForm(TComponent* AOwner) : TForm(AOwner) {
  SetCaption("DirectPlay Msgs");
  Font()->SetName("MS Sans Serif");
  Font()->SetHeight(-11);
  SetBounds(352, 485, 452, 209);
  MsgBox = New<TListBox>(this);
  MsgBox->SetParent(this);
  MsgBox->SetAlign(TAlign::alClient);
  MsgBox->SetItemHeight(13);
  // The line the list shows until the game window clears it.
  MsgBox->Items()->Add("MsgBox");
}
