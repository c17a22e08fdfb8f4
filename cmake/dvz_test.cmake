include(GoogleTest)
# dvz_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [LOCKS ...]
#               [TIMEOUT s] [ENV VAR=value ...] [PREFIX text])
# One GoogleTest executable, registered with CTest as one test per case
# (each case's name preceded by PREFIX, when given). Every label, lock and
# environment entry reaches every case.
#
# gtest_discover_tests flattens list values of its PROPERTIES (only the
# first element of LABELS a;b would arrive), so the list properties are
# set by a script of our own that CTest includes after the discovered
# tests, on the list of their names. The same script makes a case that
# GoogleTest skipped count as skipped, never as passed (tools/test-all
# fails on a skip that tests/README.md does not allow).
#
# About 300 of these executables are linked: with lld when the compiler can
# use it, which links them in a fraction of the default linker's time. (A
# shared precompiled header of GoogleTest and GoogleMock was tried and
# saves nothing here: under the sanitizers the code generation of each
# test, not the parsing of the headers, is what costs.)
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld DVZ_HAVE_LLD)

function(dvz_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS;LOCKS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(DVZ_HAVE_LLD)
    target_link_options(${name} PRIVATE -fuse-ld=lld)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}"
                       TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT ${T_TIMEOUT})

  set(props " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  foreach(pair "LABELS;T_LABELS" "RESOURCE_LOCK;T_LOCKS" "ENVIRONMENT;T_ENV")
    list(GET pair 0 property)
    list(GET pair 1 values)
    if(${values})
      string(APPEND props " ${property} [==[${${values}}]==]")
    endif()
  endforeach()
  dvz_gtest_properties_script(${name} properties "${props}")
endfunction()

# A script, included by CTest after <target>'s discovered cases, that sets
# the properties "<props>" (" NAME value ..." text) on every one of them.
function(dvz_gtest_properties_script target what props)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_${what}.cmake)
  file(WRITE ${script} "if(${target}_TESTS)\n"
                       "  set_tests_properties(\${${target}_TESTS} PROPERTIES${props})\n"
                       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# dvz_gtest_property(<target> <property> <value>): the property on every
# case of the GoogleTest program <target> (its cases are known only once
# CTest reads the discovered list, so a script of ours sets it then).
# Used for RESOURCE_LOCK (cases that count machine-wide objects) and for
# PROCESSORS (cases that race a signal or a peer against a short bound of
# the product's own: run two a core beside the rest on a busy machine,
# they would get too little of a core to keep to it).
function(dvz_gtest_property target property value)
  dvz_gtest_properties_script(${target} ${property} " ${property} ${value}")
endfunction()
