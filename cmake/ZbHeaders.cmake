# Include directories that keep the layers apart. A library's sources include "platform/x/Y.h"
# with the path from the root, so no folder is an include directory: each library gets generated
# folders under the build tree holding links to its headers at their usual relative paths. Its
# public face (its public headers) is what those who link it see; its private face (every header
# of its folder) is for its own sources. An include across a line that the layering forbids then
# fails to compile.

# zb_header_face(<face> <headers>...): ${CMAKE_BINARY_DIR}/faces/<face>/<folder>/<header> links
# to the given headers of the current folder; the face's root lands in <face>_FACE.
function(zb_header_face face)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/faces/${face})
  # Afresh at every configure run: a header that went must not stay reachable.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  set(shown)
  foreach(h ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      message(FATAL_ERROR "${folder}/${h}: no such header for the face ${face}")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${root}/${folder}/${h} SYMBOLIC)
    list(APPEND shown ${folder}/${h})
  endforeach()
  # For the layer probes (tests/layers): which headers each face shows.
  set_property(GLOBAL APPEND PROPERTY ZB_FACES ${face})
  set_property(GLOBAL PROPERTY ZB_FACE_HEADERS_${face} ${shown})
  set(${face}_FACE ${root} PARENT_SCOPE)
endfunction()

# zb_headers(<target> [PUBLIC <headers>...] [ALL_PUBLIC] [ONLY [<headers>...]]): the target's
# sources see every header of its folder; those who link it see the PUBLIC ones (ALL_PUBLIC: every
# header, for the system's modules, whose headers are all theirs to share). ONLY, for a library
# that shares its folder with the layers above it: its sources see just its PUBLIC headers and
# those listed after ONLY, and reach the rest through what it links, as its users do.
function(zb_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 H "ALL_PUBLIC" "" "PUBLIC;ONLY")
  file(GLOB all RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(H_ALL_PUBLIC)
    set(H_PUBLIC ${all})
  endif()
  if(H_ONLY OR "ONLY" IN_LIST ARGN)
    set(all ${H_PUBLIC} ${H_ONLY})
  endif()
  zb_header_face(${target}.own ${all})
  target_include_directories(${target} PRIVATE ${${target}.own_FACE})
  if(H_PUBLIC)
    zb_header_face(${target} ${H_PUBLIC})
    target_include_directories(${target} PUBLIC ${${target}_FACE})
  endif()
endfunction()

# zb_header_library(<name> HEADERS <headers>... [LIBS <libs>...]): an interface library that is
# only a face: some headers of the current folder (a runtime's declarations, which its binding
# module includes to call it, or what the rest of the platform may use of a library), and what
# they need.
function(zb_header_library name)
  cmake_parse_arguments(PARSE_ARGV 1 H "" "" "HEADERS;LIBS")
  add_library(${name} INTERFACE)
  zb_header_face(${name} ${H_HEADERS})
  target_include_directories(${name} INTERFACE ${${name}_FACE})
  target_link_libraries(${name} INTERFACE ${H_LIBS})
endfunction()
