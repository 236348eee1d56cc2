# The test kit that the tests and the benchmarks share, built once in every tree (the release tree
# builds no tests, yet its benchmarks need the kit), none of it depending on GoogleTest:
# - zb_test_kit: child processes, X servers of their own, screenshots, temporary folders, waits
#   with deadlines, serial cables of pseudo-terminals, whole copies of Zabbo, a user of the
#   test's own and weston and mutter sessions as that user;
# - mutter_remote: mutter's remote-desktop input, a client that stays (tests/desktop);
# - zb_netns: networks of our own (namespaces on a bridge, loss by nftables);
# - zb_stranger: a stranger on such a network (datagrams from any source address, captures of
#   others' traffic), for the attack tests and bench/net_join;
# - emulated_joystick: joysticks emulated by umockdev;
# - dplay_test_kit: the dplay runtime's objects as the runtime tests drive them;
# - bench_figures: the benchmarks' figures and goal lines, whose rule a test checks.
set(zb_kit_dir ${CMAKE_CURRENT_LIST_DIR})

# The network helper starts its hosts' programs as child processes and waits with deadlines.
add_library(zb_netns STATIC ${zb_kit_dir}/NetNs.cpp ${zb_kit_dir}/Process.cpp ${zb_kit_dir}/Wait.cpp)
target_include_directories(zb_netns PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zb_netns PUBLIC Threads::Threads)
add_library(zb_stranger STATIC ${zb_kit_dir}/Stranger.cpp)
target_link_libraries(zb_stranger PUBLIC zb_netns)

add_library(zb_test_kit STATIC ${zb_kit_dir}/PtyRelay.cpp ${zb_kit_dir}/Screenshot.cpp
  ${zb_kit_dir}/MutterSession.cpp ${zb_kit_dir}/TempDir.cpp ${zb_kit_dir}/Unprivileged.cpp
  ${zb_kit_dir}/WestonSession.cpp
  ${zb_kit_dir}/XServer.cpp ${zb_kit_dir}/ZabboProcess.cpp)
# Xlib for pictures of single windows and for closing a window as its user does.
pkg_check_modules(ZB_TEST_X11 REQUIRED IMPORTED_TARGET x11)
target_include_directories(zb_test_kit PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zb_test_kit PUBLIC zb_netns Threads::Threads PRIVATE PkgConfig::ZB_TEST_X11)

pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
add_library(emulated_joystick STATIC ${CMAKE_SOURCE_DIR}/tests/platform/dinput/EmulatedJoystick.cpp)
target_link_libraries(emulated_joystick PUBLIC PkgConfig::UMOCKDEV Threads::Threads)

add_library(dplay_test_kit STATIC ${CMAKE_SOURCE_DIR}/tests/platform/dplay/DPlayTestKit.cpp)
target_link_libraries(dplay_test_kit PUBLIC zb_netns com win32 winmm)

add_library(bench_figures INTERFACE)
target_include_directories(bench_figures INTERFACE ${CMAKE_SOURCE_DIR}/bench)

# A program of the kit, beside the programs under test, for the desktop tests and bench/input.
pkg_check_modules(GIO IMPORTED_TARGET gio-2.0)
if(GIO_FOUND)
  add_executable(mutter_remote ${CMAKE_SOURCE_DIR}/tests/desktop/mutter_remote.cpp)
  target_link_libraries(mutter_remote PRIVATE PkgConfig::GIO)
endif()
