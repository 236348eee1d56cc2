# ENet below the transport: in the product's sources (DIRS, ;-separated folders under ROOT) only
# the UDP transport's source and delivery may include ENet, or Delivery.h, the one header of ours
# that includes it. The session and the object above need none of it (the runs and the liveness
# rules are in headers of their own), and a header that brought it in would bring it to all.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
set(allowed platform/dplay/Delivery.h platform/dplay/Delivery.cpp platform/dplay/EnetTransport.cpp)
set(forbidden "^[ \t]*#[ \t]*include[ \t]*(<enet/|\"platform/dplay/Delivery\\.h\")")
set(offenders)
foreach(dir ${DIRS})
  file(GLOB_RECURSE files RELATIVE ${ROOT} "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  foreach(f ${files})
    if(f IN_LIST allowed)
      continue()
    endif()
    file(STRINGS "${ROOT}/${f}" lines REGEX "${forbidden}")
    foreach(l ${lines})
      list(APPEND offenders "${f}: ${l}")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "ENet is included above the transport:\n${text}")
endif()
