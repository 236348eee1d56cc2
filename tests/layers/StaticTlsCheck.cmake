# The runtimes are loaded at run time (LoadLibraryA): a thread-local of theirs in dynamic TLS is a
# block the loader makes per thread on first use and frees as the thread ends, which the
# sanitizers' end-of-program check of the threads may find half gone. Every runtime in MODULES
# (;-separated files) with thread-locals must keep them in static TLS (initial-exec), which the
# linker marks with the STATIC_TLS flag.
set(offenders)
foreach(module ${MODULES})
  execute_process(COMMAND readelf -lW "${module}" OUTPUT_VARIABLE segments RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf could not read ${module}")
  endif()
  if(NOT segments MATCHES "\n[ \t]*TLS[ \t]")
    continue()
  endif()
  execute_process(COMMAND readelf -dW "${module}" OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*STATIC_TLS")
    list(APPEND offenders "${module}")
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "a runtime keeps thread-locals in dynamic TLS:\n${text}")
endif()
