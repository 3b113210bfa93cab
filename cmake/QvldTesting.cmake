# Test helpers shared by every subsystem.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# qvld_test_executable(<name> LIBS <libs...>)
# Creates a GoogleTest executable; sources are added with target_sources by the
# folders that own them. Tests are discovered when ctest runs, not at build time.
function(qvld_test_executable name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QVLD_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()

find_package(Threads REQUIRED)
