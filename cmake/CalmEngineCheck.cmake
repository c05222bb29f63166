# The engine that platform/runtime/engine_private.cpp declares functions of by
# hand, made sure of before anything is built.
#
# calm_check_engine(VERSION v LIBRARIES lib... INCLUDE_DIRS dir... SOURCE_DIR root
#                   WORK_DIR dir COMPILER c++)
# Refuses (a fatal error) an engine whose series the declarations were not
# checked against, and one whose library does not export each function that
# engine_private.cpp calls: the check links that very file against LIBRARIES,
# so the declarations and what is checked cannot drift apart. A security
# update of a checked series still builds, its library checked all the same.
#
# Also runs as a script, for the tests:
#   cmake -DVERSION=2.50.6 "-DLIBRARIES=a.so;b.so" "-DINCLUDE_DIRS=..." -DSOURCE_DIR=...
#         -DWORK_DIR=... -DCOMPILER=c++ -P cmake/CalmEngineCheck.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# The series whose private headers the hand declarations were read against.
# Add one only after reading each declaration against that series' headers.
set(CALM_ENGINE_CHECKED_SERIES 2.50)

function(calm_check_engine)
  cmake_parse_arguments(ARG "" "VERSION;SOURCE_DIR;WORK_DIR;COMPILER" "LIBRARIES;INCLUDE_DIRS"
                        ${ARGN})
  set(why "")

  string(REGEX MATCH "^[0-9]+\\.[0-9]+" series "${ARG_VERSION}")
  if(NOT series OR NOT series IN_LIST CALM_ENGINE_CHECKED_SERIES)
    list(JOIN CALM_ENGINE_CHECKED_SERIES ".x, " checked)
    string(APPEND why "\n  its version is ${ARG_VERSION}, and the declarations were checked "
           "against ${checked}.x only")
  endif()

  set(source "${ARG_SOURCE_DIR}/platform/runtime/engine_private.cpp")
  file(MAKE_DIRECTORY "${ARG_WORK_DIR}")
  file(WRITE "${ARG_WORK_DIR}/main.cpp" "int main() { return 0; }\n")
  set(includes "-I${ARG_SOURCE_DIR}")
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    list(APPEND includes "-I${dir}")
  endforeach()
  execute_process(
    COMMAND "${ARG_COMPILER}" -std=c++20 ${includes} "${source}" "${ARG_WORK_DIR}/main.cpp"
            -o "${ARG_WORK_DIR}/engine_check" ${ARG_LIBRARIES}
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    # Each linker says it its own way: GNU ld and gold "undefined reference
    # to `f'", lld "undefined symbol: f".
    string(REGEX MATCHALL "undefined (reference to|symbol:) [`'\"]?[^'\"\n]+" found "${output}")
    set(missing "")
    foreach(line IN LISTS found)
      string(REGEX REPLACE "^undefined (reference to|symbol:) [`'\"]?" "" name "${line}")
      string(STRIP "${name}" name)
      list(APPEND missing "${name}")
    endforeach()
    list(REMOVE_DUPLICATES missing)
    if(missing)
      list(JOIN missing ", " names)
      string(APPEND why "\n  its library does not export ${names}")
    else()
      string(APPEND why "\n  ${source} does not build against it:\n${output}")
    endif()
  endif()

  if(why)
    list(GET ARG_LIBRARIES 0 library)
    message(FATAL_ERROR
            "JavaScriptCore ${ARG_VERSION} (${library}) is not an engine this runtime can "
            "stand on:${why}\n"
            "The runtime declares some engine functions by hand "
            "(platform/runtime/engine_private.cpp); build against a checked series.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  calm_check_engine(VERSION "${VERSION}" LIBRARIES ${LIBRARIES} INCLUDE_DIRS ${INCLUDE_DIRS}
                    SOURCE_DIR "${SOURCE_DIR}" WORK_DIR "${WORK_DIR}" COMPILER "${COMPILER}")
endif()
