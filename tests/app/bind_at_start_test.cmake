# Programs that link the script engine bind it as they start: each one's
# dynamic section asks the loader for it, and the application and jsrun, run
# on a stand-in engine that lacks a function the runtime calls, end their
# start with the loader's message naming it instead of starting.
#
#   cmake -DREADELF=... -DNM=... -DCOMPILER=... -DENGINE=<the engine's library>
#         -DAPP=... -DJSRUN=... "-DBINARIES=a|b|..." -DWORK_DIR=... -P bind_at_start_test.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")
string(REPLACE "|" ";" binaries "${BINARIES}")
set(engine_users "")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${READELF}" -d "${binary}" RESULT_VARIABLE failed
                  OUTPUT_VARIABLE dynamic ERROR_VARIABLE dynamic)
  if(failed)
    string(APPEND failures "\ncannot read ${binary}: ${dynamic}")
    continue()
  endif()
  if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*libjavascriptcoregtk")
    continue()
  endif()
  list(APPEND engine_users "${binary}")
  if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW"
     AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
    string(APPEND failures "\n${binary} binds the engine lazily")
  endif()
endforeach()
foreach(required IN ITEMS "${APP}" "${JSRUN}")
  if(NOT required IN_LIST engine_users)
    string(APPEND failures "\n${required} was not among the programs that link the engine")
  endif()
endforeach()

# A stand-in for the engine, under its own name, with every function the
# application takes from it but JSLock.
execute_process(COMMAND "${NM}" -D --defined-only "${ENGINE}" OUTPUT_VARIABLE exported)
execute_process(COMMAND "${NM}" -D --undefined-only "${APP}" "${JSRUN}" OUTPUT_VARIABLE imported)
string(REGEX MATCHALL "[^ \n]+\n" exported "${exported}")
string(REGEX REPLACE "\n" "" exported "${exported}")
string(REGEX MATCHALL " U [^ @\n]+" imported "${imported}")
list(TRANSFORM imported REPLACE "^ U " "")
list(REMOVE_DUPLICATES imported)
set(stubs "")
foreach(symbol IN LISTS imported)
  if(symbol IN_LIST exported AND NOT symbol STREQUAL "JSLock")
    string(APPEND stubs "extern \"C\" void ${symbol}() {}\n")
  endif()
endforeach()
set(engine_dir "${WORK_DIR}/engine")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${engine_dir}")
file(WRITE "${WORK_DIR}/stand_in.cpp" "${stubs}")
execute_process(
  COMMAND "${COMPILER}" -shared -fPIC -Wl,-soname,libjavascriptcoregtk-4.1.so.0
          -o "${engine_dir}/libjavascriptcoregtk-4.1.so.0" "${WORK_DIR}/stand_in.cpp"
  RESULT_VARIABLE failed ERROR_VARIABLE output)
if(failed)
  message(FATAL_ERROR "could not build the stand-in engine: ${output}")
endif()

# Arguments that end each program at once, before any script would run.
foreach(run IN ITEMS "${APP}|--help" "${JSRUN}|--device")
  string(REPLACE "|" ";" command "${run}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${engine_dir}" ${command}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  list(JOIN command " " command)
  if(status EQUAL 0 OR NOT output MATCHES "undefined symbol: JSLock")
    string(APPEND failures "\n'${command}' on an engine without JSLock started (status ${status}):"
           "\n${output}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "binding at start:${failures}")
endif()
