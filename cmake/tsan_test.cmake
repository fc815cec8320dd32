# Builds TARGET of the source tree SOURCE with ThreadSanitizer in the build
# directory BINARY (configured on first use, rebuilt incrementally after) and
# runs it; any report of the sanitizer fails the run.
#   cmake -DSOURCE=... -DBINARY=... -DTARGET=... -DEXE=<path below BINARY>
#         [-DARGS=<arguments;...>] [-DGENERATOR=...] [-DJOBS=N] -P tsan_test.cmake
if(NOT DEFINED JOBS)
  set(JOBS 2)
endif()
set(gen)
if(DEFINED GENERATOR)
  set(gen -G "${GENERATOR}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} ${gen} -DKYX_TEST_LAYOUT=ON
          -DKYX_SANITIZE_THREAD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the ThreadSanitizer build failed:\n${out}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target ${TARGET} --parallel ${JOBS}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building ${TARGET} with ThreadSanitizer failed:\n${out}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
          "TSAN_OPTIONS=halt_on_error=1:abort_on_error=0:exitcode=66:second_deadlock_stack=1"
          "LD_LIBRARY_PATH=${BINARY}/stage/opt/wexlar/vyr/client/api/bin64"
          ${BINARY}/${EXE} ${ARGS}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} under ThreadSanitizer: exit ${rc}")
endif()
