# A build of two libraries checked against the table of layers given in ROWS, by the build's own
# rules (cmake/LayerCheck.cmake). TableCheck.cmake makes it the CMakeLists.txt of a scratch folder.
cmake_minimum_required(VERSION 3.25)
project(LayerTable NONE)
include(${ZB_ROOT}/cmake/LayerCheck.cmake)
add_library(low INTERFACE)
add_library(high INTERFACE)
target_link_libraries(high INTERFACE low)
set(ZB_LAYERS ${ROWS})
zb_check_layers(${CMAKE_CURRENT_SOURCE_DIR})
