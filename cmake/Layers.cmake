# The layers: for every library and program of the build, what it may use. This table is the one
# statement of it. The build checks every target's link list against its row (a link that is not
# here, a row whose link is gone, a row without a target and a target without a row are all
# configure errors), and tests/layers turns the rows into include probes: a header of a library
# that a row does not reach must not be found from that row's sources.
#
# A row: the target, what those who use it see as well (its public uses), then after "|" what
# only its own sources use. Outside libraries are named as the build links them.
set(ZB_LAYERS
  # The locks whose rules clang checks (header-only) and the millisecond clock sit under
  # everything; win32's waits follow the clock's test controls.
  "win32_locks"
  "winmm_clock       Threads::Threads                   | win32_locks"
  "winmm_clock_sync  winmm_clock"
  # The Windows stand-ins. win32_platform is what only the rest of the platform may use of win32
  # (device contexts over images, the window services).
  "win32             Threads::Threads ${CMAKE_DL_LIBS}  | winmm_clock_sync Qt6::Gui"
  "win32_platform    win32 Qt6::Gui"
  "winmm             winmm_clock win32                  | PkgConfig::SDL2"
  "com               win32"
  # The component framework: Qt stays behind it.
  "vcl               win32                              | win32_platform Qt6::Widgets Qt6::GuiPrivate PkgConfig::VCL_X11"
  # The runtimes, shared objects loaded by name, and the declarations their binding modules call.
  "ddraw             | win32_platform com"
  "ddraw_api         win32 com"
  "dinput            | win32_platform com PkgConfig::DINPUT_LIBS Threads::Threads"
  "dinput_api        win32 com"
  # DirectPlay's inner layers: the parsers of outside bytes, settings and serial ports, delivery
  # over ENet, discovery, the seal, the session without I/O, then the COM object on top.
  "dplay_api         win32 com"
  "dplay_wire        dplay_api win32 com"
  "dplay_serial      dplay_wire Threads::Threads"
  "dplay_delivery    PkgConfig::ENET"
  "dplay_discovery   dplay_serial dplay_wire"
  "dplay_seal        PkgConfig::SODIUM"
  "dplay_session     dplay_discovery dplay_seal dplay_serial dplay_wire win32 com"
  "dplayx            | dplay_session dplay_delivery dplay_discovery dplay_seal dplay_serial dplay_wire win32 com PkgConfig::ENET Threads::Threads"
  # The system's modules: platform headers and each other, never a Linux library.
  "display           ddraw_api vcl win32 winmm com"
  "input             dinput_api vcl win32"
  "netplay           dplay_api vcl win32 winmm com"
  "game_msgs         win32"
  "game              game_msgs display input netplay vcl win32 winmm com"
  "forcetool         input vcl winmm"
  # The programs.
  "zabbo             | game"
  "vimble            | forcetool"
  "zblaunch          | com dplay_api"
  "makewaves")
