# Tests of the run log. Included from runlog/CMakeLists.txt, so paths are relative to runlog/.

add_library(runlog_test_support STATIC tests/run_log_support.cpp)
target_link_libraries(runlog_test_support PUBLIC gtest bootstrap_test_runtime bootstrap_testing)

bootstrap_add_test(NAME run_log_tests
  SOURCES tests/run_log_test.cpp
  LIBS runlog_test_support)
