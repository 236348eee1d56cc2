# The Linux libraries that the platform layer wraps (ENet, libsodium, SDL, Qt, evdev's kernel
# headers, udev, Wayland, xkbcommon) are system headers: every compile finds them, so no include
# directory can refuse them to a system module. This scan does: no source of DIRS (;-separated folders) may include one.
set(forbidden "^[ \t]*#[ \t]*include[ \t]*<(enet/|sodium|SDL|Q[A-Z][A-Za-z]*>|Qt|linux/|libudev|wayland-|xkbcommon/)")
set(offenders)
foreach(dir ${DIRS})
  file(GLOB_RECURSE files "${dir}/*.h" "${dir}/*.cpp")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "${forbidden}")
    foreach(l ${lines})
      list(APPEND offenders "${f}: ${l}")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "a system module includes a library only the platform may use:\n${text}")
endif()
