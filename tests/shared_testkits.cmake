# Test support that the suites and the benchmarks share, each compiled
# once. bench/ is built with or without tests/, so both include this file;
# whichever comes first defines the targets.
#
#   dvz_sqli_testkit           the fake association layer, the tests' wire
#                              codec and the SQLI server double
#                              (tests/sqli/testkit)
#   dvz_oslib_catalog_encoder  the tests' message-catalog encoder and
#                              decoder (tests/oslib/testkit)
#   asf_pipe_backend           the pipe driver's echoing test back-end
#                              (tests/asf/net/pipe_backend.cpp)
include_guard(GLOBAL)
set(dvz_tests_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(dvz_sqli_testkit STATIC ${dvz_tests_dir}/sqli/testkit/fake_asf.cpp
  ${dvz_tests_dir}/sqli/testkit/wire_codec.cpp ${dvz_tests_dir}/sqli/testkit/double_server.cpp)
target_include_directories(dvz_sqli_testkit PUBLIC ${dvz_tests_dir}/sqli/testkit)
target_link_libraries(dvz_sqli_testkit PUBLIC dvz_sqli dvz_testbed_support
  PRIVATE dvz_sqli_whitebox)

add_library(dvz_oslib_catalog_encoder STATIC ${dvz_tests_dir}/oslib/testkit/catalog_encoder.cpp)
target_include_directories(dvz_oslib_catalog_encoder PUBLIC ${dvz_tests_dir}/oslib/testkit)

add_executable(asf_pipe_backend ${dvz_tests_dir}/asf/net/pipe_backend.cpp)
target_link_libraries(asf_pipe_backend PRIVATE dvz_asf dvz_asf_whitebox)
