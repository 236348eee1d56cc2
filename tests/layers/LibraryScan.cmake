# The Linux libraries that the platform layer wraps (ENet, libsodium, SDL, Qt, evdev's kernel
# headers, udev, Wayland, xkbcommon) are system headers: every compile finds them, so no include
# directory can refuse them to a system module. This scan does: no source of DIRS (;-separated
# folders) may include one. Another scan of the same kind sets FORBIDDEN (the include lines it
# refuses), ALLOWED (the files it lets through) and WHAT (what its failure says) before it
# includes this one.
if(NOT DEFINED FORBIDDEN)
  set(FORBIDDEN "^[ \t]*#[ \t]*include[ \t]*<(enet/|sodium|SDL|Q[A-Z][A-Za-z]*>|Qt|linux/|libudev|wayland-|xkbcommon/)")
  set(WHAT "a system module includes a library only the platform may use")
endif()
cmake_policy(SET CMP0057 NEW)  # IN_LIST
set(offenders)
foreach(dir ${DIRS})
  file(GLOB_RECURSE files "${dir}/*.h" "${dir}/*.cpp")
  foreach(f ${files})
    if(f IN_LIST ALLOWED)
      continue()
    endif()
    file(STRINGS "${f}" lines REGEX "${FORBIDDEN}")
    foreach(l ${lines})
      list(APPEND offenders "${f}: ${l}")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "${WHAT}:\n${text}")
endif()
