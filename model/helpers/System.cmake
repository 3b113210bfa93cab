# Paths and disk space, locks, system questions, the exception record.
target_sources(model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PathHelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CCriticalSectionWrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CScopedLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemHelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTwCsException.cpp)
target_sources(model_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tests/PathHelpersTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/SystemHelpersTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CTwCsExceptionTest.cpp)
