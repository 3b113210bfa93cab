# Trace facility over the optional bridge librw.so (built in platform/trace).
target_sources(model PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Trace.cpp)
target_sources(model_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/TraceTest.cpp)
target_compile_definitions(model_tests PRIVATE
  QVLD_TRACE_BRIDGE_FOLDER="$<TARGET_FILE_DIR:rw>"
  QVLD_TRACE_PARTIAL_BRIDGE_FOLDER="$<TARGET_FILE_DIR:rw_partial>")
add_dependencies(model_tests rw rw_partial)
