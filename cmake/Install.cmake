# The installed form: the programs in games/ (Debian keeps a games package's programs there,
# Vimble being the game's joystick tool), the runtimes and the platform libraries in lib/zabbo
# (the programs find them through their run path, relative to themselves, and LoadLibraryA looks
# there too), the sounds in share/zabbo, desktop entries, icons, AppStream metainfo and manual
# pages; and the Debian package of all that (cpack, or ./run package).
set(ZB_INSTALL_LIBDIR lib/zabbo)
set(zb_dist ${CMAKE_SOURCE_DIR}/dist)

set(zb_programs)
foreach(t zabbo vimble zblaunch)
  if(TARGET ${t})
    list(APPEND zb_programs ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${ZB_INSTALL_LIBDIR}")
  endif()
endforeach()
install(TARGETS ${zb_programs} RUNTIME DESTINATION games)

# What the programs link (each finds the others beside itself) and what they load by name.
set(zb_libraries)
foreach(t win32 winmm winmm_clock com vcl ddraw dinput dplayx)
  if(TARGET ${t})
    list(APPEND zb_libraries ${t})
  endif()
endforeach()
install(TARGETS ${zb_libraries} LIBRARY DESTINATION ${ZB_INSTALL_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/sbounce.wav ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/d_bang.wav
  DESTINATION share/zabbo)

install(FILES ${zb_dist}/org.zabbo.Zabbo.desktop ${zb_dist}/org.zabbo.Vimble.desktop
  DESTINATION share/applications)
install(FILES ${zb_dist}/org.zabbo.Zabbo.metainfo.xml ${zb_dist}/org.zabbo.Vimble.metainfo.xml
  DESTINATION share/metainfo)
install(FILES ${zb_dist}/icons/org.zabbo.Zabbo.svg ${zb_dist}/icons/org.zabbo.Vimble.svg
  DESTINATION share/icons/hicolor/scalable/apps)

# Manual pages, compressed as Debian wants them (gzip -n: no name or time inside, so the
# package builds the same twice).
find_program(ZB_GZIP gzip REQUIRED)
set(zb_man)
foreach(page zabbo.6 zblaunch.6 vimble.1)
  set(gz ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${ZB_GZIP} -9nc ${zb_dist}/man/${page} > ${gz}
    DEPENDS ${zb_dist}/man/${page})
  list(APPEND zb_man ${gz})
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${gz} DESTINATION share/man/man${section})
endforeach()
add_custom_target(manpages ALL DEPENDS ${zb_man})

# The package's own documents: the copyright and the changelog Debian asks for (a native
# package's is changelog.gz).
set(zb_changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${zb_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${ZB_GZIP} -9nc ${zb_dist}/changelog > ${zb_changelog}
  DEPENDS ${zb_dist}/changelog)
add_custom_target(package_docs ALL DEPENDS ${zb_changelog})
install(FILES ${zb_dist}/copyright ${zb_changelog} DESTINATION share/doc/zabbo)
# What lintian is told to accept, each with its reason beside it.
install(FILES ${zb_dist}/lintian-overrides DESTINATION share/lintian/overrides RENAME zabbo)

# ---- The Debian package --------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zabbo)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_CONTACT "Zabbo developers <dev@zabbo.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-player bat-and-ball network game, and a force-feedback tool")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Zabbo is a two-player bat-and-ball game: two copies on two machines meet in a\n"
  "network session (TCP/IP on the local network, or a serial null-modem cable)\n"
  "and show the same ball, bats and score. It is steered with the keyboard, the\n"
  "mouse or a joystick, whose force feedback it uses.\n"
  "\n"
  "Vimble plays a custom force effect on a force-feedback joystick and shows how\n"
  "long the effect's download took.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries' dependencies from the binaries themselves; ours are private, in lib/zabbo.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# What no binary names: Qt's platform plugins (X11; Wayland natively) and the fonts it draws with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
