# The build's engine check (cmake/CalmEngineCheck.cmake) against stand-in
# engines: small shared libraries made here that export the functions the
# runtime calls, or all but one.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCOMPILER=c++ "-DINCLUDE_DIRS=a|b|..."
#         -P engine_check_test.cmake
cmake_minimum_required(VERSION 3.25)

set(check "${SOURCE_DIR}/cmake/CalmEngineCheck.cmake")
string(REPLACE "|" ";" INCLUDE_DIRS "${INCLUDE_DIRS}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# What platform/runtime/engine_private.cpp calls, by the names the linker
# sees.
set(engine_functions
    JSContextGetGroup JSContextGroupSetExecutionTimeLimit JSLock JSUnlock
    JSGlobalContextSetUnhandledRejectionCallback JSObjectGetProxyTarget
    _ZN3JSC2VM15drainMicrotasksEv)

# A stand-in engine named `name` that exports every function but `without`.
function(make_engine name without)
  set(text "")
  foreach(fn IN LISTS engine_functions)
    if(NOT fn STREQUAL without)
      string(APPEND text "extern \"C\" void ${fn}() {}\n")
    endif()
  endforeach()
  file(WRITE "${WORK_DIR}/${name}.cpp" "${text}")
  execute_process(COMMAND "${COMPILER}" -shared -fPIC -o "${WORK_DIR}/lib${name}.so"
                          "${WORK_DIR}/${name}.cpp" RESULT_VARIABLE failed ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "could not build the stand-in engine ${name}: ${output}")
  endif()
endfunction()

make_engine(whole "")
make_engine(without_lock JSLock)
make_engine(without_drain _ZN3JSC2VM15drainMicrotasksEv)

set(failures "")
# Each case: engine, version, and "" when it must build, else the text its
# refusal must hold.
set(cases
    "whole|2.50.6|"
    "whole|2.50.99|"  # a security update of the checked series
    "without_lock|2.50.6|does not export JSLock"
    "without_drain|2.50.6|does not export JSC::VM::drainMicrotasks()"
    "whole|2.48.3|its version is 2.48.3, and the declarations were checked against 2.50.x only"
    "whole|2.500.1|its version is 2.500.1")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 engine)
  list(GET fields 1 version)
  list(GET fields 2 expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DVERSION=${version}" "-DLIBRARIES=${WORK_DIR}/lib${engine}.so"
            "-DINCLUDE_DIRS=${INCLUDE_DIRS}" "-DSOURCE_DIR=${SOURCE_DIR}"
            "-DWORK_DIR=${WORK_DIR}/check" "-DCOMPILER=${COMPILER}" -P "${check}"
    RESULT_VARIABLE refused OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # The message is wrapped to the terminal's width; compare it unwrapped.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(expected STREQUAL "")
    if(refused)
      string(APPEND failures "\n${engine} ${version} was refused:\n${output}")
    endif()
  elseif(NOT refused)
    string(APPEND failures "\n${engine} ${version} was accepted")
  else()
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures
             "\n${engine} ${version}: the refusal does not say '${expected}':\n${output}")
    endif()
  endif()
endforeach()

# The check can only see declarations in engine_private.cpp.
file(GLOB_RECURSE sources "${SOURCE_DIR}/platform/*.cpp" "${SOURCE_DIR}/platform/*.h"
     "${SOURCE_DIR}/notifications/*.cpp" "${SOURCE_DIR}/notifications/*.h"
     "${SOURCE_DIR}/app/*.cpp" "${SOURCE_DIR}/app/*.h")
foreach(source IN LISTS sources)
  if(source MATCHES "/platform/runtime/engine_private\\.cpp$")
    continue()
  endif()
  file(STRINGS "${source}" declared REGEX "JS_EXPORT|namespace JSC")
  if(declared)
    string(APPEND failures "\n${source} declares an engine function by hand: ${declared}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "engine check:${failures}")
endif()
