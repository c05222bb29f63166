# calm_add_tests(NAME DEPS ...)
# Every *_test.cpp in the current folder goes into the executable NAME; files
# named *_concurrency_test.cpp go into NAME_concurrency instead, whose tests carry
# the label "concurrency" (the ThreadSanitizer run builds and runs only those).
# Other .cpp files in the folder are fixtures shared by both executables.
# Each test is discovered and run in a process of its own, so singletons start
# fresh for every test.
if(NOT TARGET concurrency_tests)
  add_custom_target(concurrency_tests)
endif()

function(_calm_test_executable name sources deps labels)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${deps} calm_test_support GTest::gmock GTest::gtest_main)
  if(TARGET ${CALM_TEST_FIXTURES})
    target_link_libraries(${name} PRIVATE ${CALM_TEST_FIXTURES})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT 120)
endfunction()

function(calm_add_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB _every CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(_fixtures ${_every})
  if(_all)
    list(REMOVE_ITEM _fixtures ${_all})
  endif()
  set(_plain "")
  set(_concurrent "")
  foreach(_f IN LISTS _all)
    if(_f MATCHES "_concurrency_test\\.cpp$")
      list(APPEND _concurrent ${_f})
    else()
      list(APPEND _plain ${_f})
    endif()
  endforeach()
  # The fixtures are compiled once for both programs.
  set(CALM_TEST_FIXTURES "")
  if(_fixtures)
    set(CALM_TEST_FIXTURES ${name}_fixtures)
    add_library(${CALM_TEST_FIXTURES} OBJECT ${_fixtures})
    target_link_libraries(${CALM_TEST_FIXTURES} PUBLIC ${ARG_DEPS} calm_test_support GTest::gmock)
  endif()
  if(_plain)
    _calm_test_executable(${name} "${_plain}" "${ARG_DEPS}" "unit")
  endif()
  if(_concurrent)
    _calm_test_executable(${name}_concurrency "${_concurrent}" "${ARG_DEPS}" "concurrency")
    add_dependencies(concurrency_tests ${name}_concurrency)
  endif()
endfunction()
