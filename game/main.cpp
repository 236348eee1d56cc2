// Zabbo's program entry: the game window is the main window; it makes the log window itself.
#include "display/DDraw.h"
#include "display/DDrawWrap.h"
#include "game/TyboDIU.h"

int main(int argc, char** argv) {
  InitDDrawModule();
  {
    TApplication app(argc, argv);
    app.Initialize();
    app.CreateForm(TyboForm);
    app.Run();
  }
  FinalizeDDrawWrapModule();
  FinalizeDDrawModule();
  return 0;
}
