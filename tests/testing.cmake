# orvanta_test(NAME SOURCES... [LIBS ...] [LABELS ...] [WINDOW])
# One test process per test case (gtest_discover_tests). WINDOW tests run under Xvfb and are
# left out of builds without window tests.
function(orvanta_test name)
  cmake_parse_arguments(T "WINDOW" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_WINDOW AND NOT ORVANTA_WINDOW_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                        orvanta_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ORVANTA_BUILD_DIR="${CMAKE_BINARY_DIR}"
    ORVANTA_SIDECAR_BIN="${ORVANTA_SIDECAR_DIST_DIR}/tolvi-sidecar"
    ORVANTA_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  target_link_libraries(${name} PRIVATE orvanta_version)
  set(labels ${T_LABELS})
  if(T_WINDOW)
    list(APPEND labels window)
  endif()
  set(props TIMEOUT 300)
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
