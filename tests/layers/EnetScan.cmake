# ENet below the transport: in the product's sources (DIRS, ;-separated folders under ROOT) only
# the UDP transport's sources and delivery may include ENet, or Delivery.h and EnetHost.h, the
# headers of ours that include it. The session and the object above need none of it (the runs and
# the liveness rules are in headers of their own), and a header that brought it in would bring it
# to all.
set(ALLOWED platform/dplay/Delivery.h platform/dplay/Delivery.cpp platform/dplay/EnetHost.h
  platform/dplay/EnetTransport.cpp platform/dplay/EnetSeal.cpp)
list(TRANSFORM ALLOWED PREPEND ${ROOT}/)
list(TRANSFORM DIRS PREPEND ${ROOT}/)
set(FORBIDDEN "^[ \t]*#[ \t]*include[ \t]*(<enet/|\"platform/dplay/(Delivery|EnetHost)\\.h\")")
set(WHAT "ENet is included above the transport")
include(${CMAKE_CURRENT_LIST_DIR}/LibraryScan.cmake)
