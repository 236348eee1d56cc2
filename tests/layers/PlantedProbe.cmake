# The probes catch what they are for: a forbidden header planted where a library's compile finds
# it fails the probe, and the same probe passes without it, as an allowed header does.
# DIRS: a library's include directories; FORBIDDEN and ALLOWED: a header of each kind for it.
function(run_probe dirs header expected out)
  file(WRITE ${WORK}/probes.txt "${header} ${expected}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DCXX=${CXX} -DDIRS=${dirs} -DPROBES=${WORK}/probes.txt
                          -DWORK=${WORK}/out -P ${SCRIPT}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(${out} "${rc};${err}" PARENT_SCOPE)
endfunction()

# The header planted in a folder of the library's include path.
file(REMOVE_RECURSE ${WORK})
get_filename_component(folder ${FORBIDDEN} DIRECTORY)
file(MAKE_DIRECTORY ${WORK}/planted/${folder})
file(WRITE ${WORK}/planted/${FORBIDDEN} "#pragma once\n")
file(READ ${DIRS} dirs)
file(WRITE ${WORK}/planted.includes "${dirs}${WORK}/planted\n")

run_probe(${DIRS} ${FORBIDDEN} forbidden clean)
run_probe(${WORK}/planted.includes ${FORBIDDEN} forbidden planted)
run_probe(${DIRS} ${ALLOWED} allowed allowed)
run_probe(${DIRS} ${ALLOWED} forbidden allowedAsForbidden)
list(GET clean 0 rcClean)
list(GET planted 0 rcPlanted)
list(GET allowed 0 rcAllowed)
list(GET allowedAsForbidden 0 rcSwapped)
if(NOT rcClean EQUAL 0)
  message(FATAL_ERROR "the probe of ${FORBIDDEN} fails without the plant: ${clean}")
endif()
if(rcPlanted EQUAL 0 OR NOT planted MATCHES "reachable where the layering forbids it")
  message(FATAL_ERROR "the probe of ${FORBIDDEN} passes though the header was planted: ${planted}")
endif()
if(NOT rcAllowed EQUAL 0)
  message(FATAL_ERROR "the probe of the allowed ${ALLOWED} fails: ${allowed}")
endif()
if(rcSwapped EQUAL 0)
  message(FATAL_ERROR "${ALLOWED} passes as forbidden though the library reaches it")
endif()
