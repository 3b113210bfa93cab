# Settings access over the registry layer.
target_sources(model PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CBWRegistry.cpp)
target_sources(model_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/CBWRegistryTest.cpp)
