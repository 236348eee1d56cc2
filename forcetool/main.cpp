// Vimble's program entry: one window, on the DirectInput modules Zabbo uses too.
#include "forcetool/VimbleU.h"
#include "input/DInput.h"
#include "input/DInputWrap.h"

int main(int argc, char** argv) {
  InitDInputModule();
  {
    TApplication app(argc, argv);
    app.Initialize();
    InitDInputWrapModule();
    app.CreateForm(Form1);
    app.Run();
    FinalizeVimbleModule();
  }
  FinalizeDInputWrapModule();
  FinalizeDInputModule();
  return 0;
}
