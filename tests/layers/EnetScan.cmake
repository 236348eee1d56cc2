# ENet below the transport: in the product's sources (DIRS, ;-separated folders under ROOT) only
# the UDP transport's source and delivery may include ENet, or Delivery.h, the one header of ours
# that includes it. The session and the object above need none of it (the runs and the liveness
# rules are in headers of their own), and a header that brought it in would bring it to all.
set(ALLOWED platform/dplay/Delivery.h platform/dplay/Delivery.cpp platform/dplay/EnetTransport.cpp)
list(TRANSFORM ALLOWED PREPEND ${ROOT}/)
list(TRANSFORM DIRS PREPEND ${ROOT}/)
set(FORBIDDEN "^[ \t]*#[ \t]*include[ \t]*(<enet/|\"platform/dplay/Delivery\\.h\")")
set(WHAT "ENet is included above the transport")
include(${CMAKE_CURRENT_LIST_DIR}/LibraryScan.cmake)
