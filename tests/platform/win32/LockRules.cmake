# The locks' rules hold where clang checks them: each case of lock_rules.cpp compiled with
# -Wthread-safety -Werror must compile (held) or fail with the analysis' own complaint (a rule
# broken). CXX: clang++; ROOT: the source tree; WORK: a scratch folder.
set(cases
  "READ_HELD ok"
  "READ_UNHELD requires holding mutex"
  "CALL_HELD ok"
  "CALL_AFTER_UNLOCK requires holding mutex"
  "RECURSIVE_HELD ok"
  "RECURSIVE_UNHELD requires holding mutex")
if(NOT EXISTS "${CXX}")
  # A missing tool: skipped, but a failure under CI, as every test here.
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "clang++ is missing (install clang): the lock rules cannot be checked")
  endif()
  message("SKIPPED: clang++ is missing (install clang)")
  return()
endif()
file(MAKE_DIRECTORY ${WORK})
set(wrong)
foreach(c ${cases})
  string(FIND "${c}" " " space)
  string(SUBSTRING "${c}" 0 ${space} name)
  math(EXPR space "${space} + 1")
  string(SUBSTRING "${c}" ${space} -1 verdict)
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -Wthread-safety -Werror -DCASE_${name}
                          -I${ROOT}
                          ${ROOT}/tests/platform/win32/lock_rules.cpp
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(verdict STREQUAL "ok")
    if(NOT rc EQUAL 0)
      list(APPEND wrong "${name} should compile:\n${err}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND wrong "${name} compiles though it breaks a lock's rule")
  elseif(NOT err MATCHES "${verdict}")
    list(APPEND wrong "${name} fails for another reason than \"${verdict}\":\n${err}")
  endif()
endforeach()
if(wrong)
  list(JOIN wrong "\n" text)
  message(FATAL_ERROR "${text}")
endif()
