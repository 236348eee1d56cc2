// Zabbo's program entry: the game window is the main window; it makes the log window itself.
#include "display/DDraw.h"
#include "display/DDrawWrap.h"
#include "game/TyboDIU.h"
#include "input/DInput.h"
#include "input/DInputWrap.h"
#include "netplay/DPLobby.h"
#include "netplay/DPlay.h"
#include "platform/vcl/System.h"

int main(int argc, char** argv) {
  InitDDrawModule();
  InitDPlayModule();
  InitDPLobbyModule();
  InitDInputModule();
  {
    TApplication app(argc, argv);
    // The keyboard and the mouse belong to the application object.
    InitDInputWrapModule();
    app.Initialize();
    app.CreateForm(TyboForm);
    app.Run();
  }
  FinalizeDInputWrapModule();
  FinalizeDDrawWrapModule();
  FinalizeDInputModule();
  FinalizeDPLobbyModule();
  FinalizeDPlayModule();
  FinalizeDDrawModule();
  return ExitCode;
}
