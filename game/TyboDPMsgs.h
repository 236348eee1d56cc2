// Module TyboDPMsgs: the message log, one line per event, appended and never trimmed.
#ifndef GAME_TYBODPMSGS_H
#define GAME_TYBODPMSGS_H

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TTyboDPMsgForm : public TForm {
 public:
  explicit TTyboDPMsgForm(TComponent* AOwner);

  TListBox* MsgBox = nullptr;
};

extern TTyboDPMsgForm* TyboDPMsgForm;

#endif
