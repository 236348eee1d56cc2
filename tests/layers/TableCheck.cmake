# The table of layers is held to the build: each case configures the small build of
# TableFixture.cmake with its rows and expects it to pass, or to fail naming the fault.
file(REMOVE_RECURSE ${WORK})
configure_file(${CMAKE_CURRENT_LIST_DIR}/TableFixture.cmake ${WORK}/src/CMakeLists.txt COPYONLY)
set(cases
  # rows, a "," between them => the configure's verdict
  "low,high low => ok"
  "low,high => high links low, which its row does not allow"
  "low,high | low => high links low otherwise than its row says"
  "low,high low,gone => the row gone names no target of the build"
  "high low => low has no row"
  "low,high low extra => high's row allows extra, which high does not link"
  "low,low,high low => low has two rows")
set(failed)
set(n 0)
foreach(c ${cases})
  string(FIND "${c}" " => " arrow)
  string(SUBSTRING "${c}" 0 ${arrow} rows)
  math(EXPR arrow "${arrow} + 4")
  string(SUBSTRING "${c}" ${arrow} -1 verdict)
  string(REPLACE "," ";" rows "${rows}")
  math(EXPR n "${n} + 1")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/${n}
                          -DZB_ROOT=${ROOT} "-DROWS=${rows}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(verdict STREQUAL "ok")
    if(NOT rc EQUAL 0)
      list(APPEND failed "rows \"${rows}\" should pass:\n${err}")
    endif()
  else()
    string(REGEX REPLACE "[ \n]+" " " flat "${err}")
    string(FIND "${flat}" "${verdict}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      list(APPEND failed "rows \"${rows}\" should fail with \"${verdict}\":\n${err}")
    endif()
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "${text}")
endif()
