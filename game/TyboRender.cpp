// Drawing the playfield with DirectDraw. The DirectDraw set-up, the frame and the resize come
// with the display work; until then the window shows its background and the set-up succeeds.
#include "game/TyboDIU.h"

bool TTyboForm::InitDirectDraw() {
  return true;
}

void TTyboForm::FormPaint(TObject* Sender) {}

void TTyboForm::FormResize(TObject* Sender) {}
