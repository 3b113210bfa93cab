# Trace facility over the optional bridge librw.so (built in platform/trace).
target_sources(model PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Trace.cpp)
target_sources(model_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/TraceTest.cpp)
# A library with a log of its own, linked with the trace facility as the program's
# libraries are.
add_library(trace_log_module SHARED ${CMAKE_CURRENT_LIST_DIR}/tests/TraceLogModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Trace.cpp)
target_link_libraries(trace_log_module PRIVATE platform)
set_target_properties(trace_log_module PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(trace_log_module PRIVATE -Wl,-Bsymbolic)
target_compile_definitions(model_tests PRIVATE
  QVLD_TRACE_BRIDGE_FOLDER="$<TARGET_FILE_DIR:rw>"
  QVLD_TRACE_PARTIAL_BRIDGE_FOLDER="$<TARGET_FILE_DIR:rw_partial>"
  QVLD_TRACE_LOG_MODULE="$<TARGET_FILE:trace_log_module>")
add_dependencies(model_tests rw rw_partial trace_log_module)
