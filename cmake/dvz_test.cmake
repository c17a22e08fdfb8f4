include(GoogleTest)
# dvz_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [LOCKS ...]
#               [TIMEOUT s] [ENV VAR=value ...] [PREFIX text] [ALONE])
# One GoogleTest program's cases, registered with CTest as one test per case
# (each case's name preceded by PREFIX, when given). Every label, lock and
# environment entry reaches every case.
#
# <name> is an object library of the program's sources, so that the
# program's own settings (compile definitions, include directories, further
# libraries, link options, dependencies) are set on it as on any target.
# At the end of the folder, the programs that are compiled and linked alike
# (definitions, options, include directories, libraries, link options) and
# whose cases' properties are the same are linked into one
# executable, <folder>_suites_<n> (tests/README.md; a program with no like
# keeps its name, as does one marked ALONE, whose definitions another
# program of the folder defines too): a case still runs alone in a process
# of its own, with what its program gave it, and some 270 links and case
# listings of the same libraries become some 150.
#
# gtest_discover_tests flattens list values of its PROPERTIES (only the
# first element of LABELS a;b would arrive), so the list properties are
# set by a script of our own that CTest includes after the discovered
# tests, on the list of their names. The same script makes a case that
# GoogleTest skipped count as skipped, never as passed (tools/test-all
# fails on a skip that tests/README.md does not allow).

# The Python 3 the tests start their peers and the SQLI double with,
# resolved once to the interpreter itself: a version manager's shim found
# on PATH starts some forty processes at every run (a third of a second of
# CPU), and the suites start the double several hundred times.
find_package(Python3 QUIET COMPONENTS Interpreter)
set(DVZ_PYTHON3 python3)
if(Python3_Interpreter_FOUND)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE dvz_python3_resolved OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE dvz_python3_status)
  if(dvz_python3_status EQUAL 0 AND IS_ABSOLUTE "${dvz_python3_resolved}")
    set(DVZ_PYTHON3 ${dvz_python3_resolved})
  else()
    set(DVZ_PYTHON3 ${Python3_EXECUTABLE})
  endif()
endif()
# The double and the Python peers run with -S (no site module): they use
# the standard library alone, and the site module imports whatever the
# machine's .pth files name, on some machines a tenth of a second of CPU
# at every start. And with -B, writing nothing beside the sources.

# The executables link with lld when the compiler can use it, which links
# them in a fraction of the default linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld DVZ_HAVE_LLD)

# The programs of the calling folder and those below it (benchmarks, the
# doubles and the tools the tests run) link with lld too: the default
# linker takes twice its time on each.
macro(dvz_link_folder_with_lld)
  if(DVZ_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endmacro()

# dvz_without_sanitizer_options(<variable>): the compile or link options in
# <variable> less the sanitizers' (the top CMakeLists.txt adds them to all).
function(dvz_without_sanitizer_options variable)
  list(FILTER ${variable} EXCLUDE REGEX "^-f(no-)?sanitize|^-static-lib(a|ub)san$")
  set(${variable} "${${variable}}" PARENT_SCOPE)
endfunction()

# Every case starts a process of its own, some 2500 a run. A test
# executable made position-independent applies its own relocations at
# every start, some 700,000 in an executable of several programs (mostly
# the sanitizers' metadata); linked at a fixed address it has none, and
# the cases' starts take a quarter less CPU. The address is 1 GiB:
# above the shared-memory driver's default attach base (8 MiB) and the
# pools the tests attach from it, below the 2 GiB AddressSanitizer leaves
# the program at the bottom of the address space.
set(DVZ_GTEST_IMAGE_BASE 0x40000000)
function(dvz_gtest_link_settings exe)
  if(DVZ_HAVE_LLD)
    target_link_options(${exe} PRIVATE -fuse-ld=lld -no-pie
                        -Wl,--image-base=${DVZ_GTEST_IMAGE_BASE})
  else()
    target_link_options(${exe} PRIVATE -no-pie -Wl,-Ttext-segment=${DVZ_GTEST_IMAGE_BASE})
  endif()
endfunction()

# GoogleTest's header, precompiled once for every test source: parsing it
# is about a quarter of a test source's compile, some 300 times. Every test
# source is compiled with the same options as this target (the options
# below and the project's own); GCC refuses a header precompiled with other
# options, which -Winvalid-pch (CMake's, an error under DVZ_WERROR) reports.
function(dvz_gtest_pch_target)
  if(TARGET dvz_gtest_pch)
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/dvz_gtest_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Holds the precompiled GoogleTest header the test sources share.\n")
  endif()
  add_library(dvz_gtest_pch OBJECT ${source})
  dvz_gtest_compile_settings(dvz_gtest_pch)
  target_precompile_headers(dvz_gtest_pch PRIVATE $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>)
endfunction()

# What every test source is compiled with, the shared header's own included.
function(dvz_gtest_compile_settings target)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  # Line tables only (the sanitizers' reports keep their files and lines):
  # full debug information costs a seventh of a test source's compile.
  target_compile_options(${target} PRIVATE -g1)
endfunction()

# dvz_gtest_sources(<target>): <target>'s sources are compiled as a test
# program's are, with the shared header; also for an object library of
# cases that several programs link.
function(dvz_gtest_sources target)
  dvz_gtest_pch_target()
  dvz_gtest_compile_settings(${target})
  target_precompile_headers(${target} REUSE_FROM dvz_gtest_pch)
endfunction()

function(dvz_add_gtest name)
  cmake_parse_arguments(T "ALONE" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS;LOCKS;ENV" ${ARGN})
  add_library(${name} OBJECT ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  dvz_gtest_sources(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  foreach(pair "LABELS;T_LABELS" "RESOURCE_LOCK;T_LOCKS" "ENVIRONMENT;T_ENV")
    list(GET pair 0 property)
    list(GET pair 1 values)
    if(${values})
      string(APPEND props " ${property} [==[${${values}}]==]")
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES DVZ_GTEST_PREFIX "${T_PREFIX}"
                        DVZ_GTEST_TIMEOUT "${T_TIMEOUT}" DVZ_GTEST_PROPERTIES "${props}")
  if(T_ALONE)
    set_target_properties(${name} PROPERTIES DVZ_GTEST_ALONE ${name})
  endif()
  set_property(DIRECTORY APPEND PROPERTY DVZ_GTEST_PROGRAMS ${name})
  get_property(scheduled DIRECTORY PROPERTY DVZ_GTEST_LINK_SCHEDULED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY DVZ_GTEST_LINK_SCHEDULED ON)
    cmake_language(DEFER CALL dvz_link_gtest_programs)
  endif()
endfunction()

# dvz_gtest_property(<program> <property> <value>): the property on every
# case of the GoogleTest program <program>. Used for RESOURCE_LOCK (cases
# that count machine-wide objects) and for PROCESSORS (cases that race a
# signal or a peer against a short bound of the product's own: run two a
# core beside the rest on a busy machine, they would get too little of a
# core to keep to it).
function(dvz_gtest_property program property value)
  set_property(TARGET ${program} APPEND_STRING PROPERTY DVZ_GTEST_PROPERTIES
               " ${property} ${value}")
endfunction()

# Called at the end of a folder that added GoogleTest programs: links them,
# those alike into one executable each (dvz_add_gtest).
function(dvz_link_gtest_programs)
  get_property(programs DIRECTORY PROPERTY DVZ_GTEST_PROGRAMS)
  set(keys)
  foreach(program IN LISTS programs)
    # Alike: the same libraries and options, the same properties of the
    # cases...
    get_target_property(libraries ${program} LINK_LIBRARIES)
    list(SORT libraries)
    set(key "LINK_LIBRARIES=${libraries}|")
    foreach(property LINK_OPTIONS COMPILE_OPTIONS DVZ_GTEST_PREFIX DVZ_GTEST_TIMEOUT
                     DVZ_GTEST_PROPERTIES DVZ_GTEST_ALONE)
      get_target_property(value ${program} ${property})
      string(APPEND key "${property}=${value}|")
    endforeach()
    string(MD5 key "${key}")
    # ...and definitions and include directories that can be joined
    # (dvz_gtest_joinable): the executable's sources are compiled with all
    # of its programs'.
    set(i 0)
    while(TRUE)
      set(group ${key}_${i})
      if(NOT group IN_LIST keys)
        list(APPEND keys ${group})
      endif()
      dvz_gtest_joinable(${program} "${definitions_${group}}" "${directories_${group}}"
                         "${headers_${group}}" joinable)
      if(joinable)
        break()
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
    list(APPEND members_${group} ${program})
    list(APPEND definitions_${group} ${dvz_joined_definitions})
    list(APPEND directories_${group} ${dvz_joined_directories})
    list(APPEND headers_${group} ${dvz_joined_headers})
  endforeach()
  # tests/sqli gives sqli_suites_<n>, testbed/sqli_double testbed_sqli_double_suites_<n>.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^tests/" "" folder "${folder}")
  string(MAKE_C_IDENTIFIER "${folder}" folder)
  set(n 0)
  foreach(key IN LISTS keys)
    list(GET members_${key} 0 first)
    list(LENGTH members_${key} count)
    if(count EQUAL 1)
      # A program alone keeps its own name.
      set(exe ${first}_program)
      add_executable(${exe} $<TARGET_OBJECTS:${first}>)
      set_target_properties(${exe} PROPERTIES OUTPUT_NAME ${first})
    else()
      math(EXPR n "${n} + 1")
      set(exe ${folder}_suites_${n})
      dvz_gtest_batched_sources(${exe}_sources "${members_${key}}" "${definitions_${key}}"
                                "${directories_${key}}")
      add_executable(${exe} $<TARGET_OBJECTS:${exe}_sources>)
    endif()
    # What the first member links and its link options are every member's.
    get_target_property(libs ${first} LINK_LIBRARIES)
    target_link_libraries(${exe} PRIVATE ${libs} GTest::gtest_main)
    get_target_property(options ${first} LINK_OPTIONS)
    if(options)
      target_link_options(${exe} PRIVATE ${options})
    endif()
    dvz_gtest_link_settings(${exe})
    get_target_property(prefix ${first} DVZ_GTEST_PREFIX)
    get_target_property(timeout ${first} DVZ_GTEST_TIMEOUT)
    get_target_property(props ${first} DVZ_GTEST_PROPERTIES)
    # A parameterised case's name ends with its parameter's name
    # (".../Unset"), not GoogleTest's "  # GetParam() = ..." after it: the
    # names are read back where blanks separate fields (the allowed skips
    # of tests/README.md, CTest's file of the cases' times).
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${prefix}"
                         NO_PRETTY_VALUES NO_PRETTY_TYPES
                         TEST_LIST ${exe}_TESTS PROPERTIES TIMEOUT ${timeout})
    dvz_gtest_properties_script(${exe} properties "${props}")
  endforeach()
endfunction()

# dvz_gtest_joinable(<program> <definitions> <directories> <headers>
#                    <result>): whether <program> can be compiled with the
# programs of a group, compiled with <definitions> and <directories> (whose
# headers are named <headers>): none of its definitions gives a name of
# theirs another value (a shared header's inline function would read one
# of them everywhere), and none of its include directories holds a header
# named like one of theirs (one would be found for the other). Sets
# dvz_joined_definitions, dvz_joined_directories and dvz_joined_headers
# to what it adds to the group.
function(dvz_gtest_joinable program definitions directories headers result)
  set(${result} OFF PARENT_SCOPE)
  get_target_property(new_definitions ${program} COMPILE_DEFINITIONS)
  get_target_property(new_directories ${program} INCLUDE_DIRECTORIES)
  foreach(own IN ITEMS definitions directories)
    if(NOT new_${own})
      set(new_${own})
    elseif(${own})
      list(REMOVE_ITEM new_${own} ${${own}})
    endif()
  endforeach()
  foreach(definition IN LISTS new_definitions)
    string(REGEX REPLACE "=.*" "" name "${definition}")
    foreach(other IN LISTS definitions)
      string(REGEX REPLACE "=.*" "" other_name "${other}")
      if(other_name STREQUAL name)
        return()
      endif()
    endforeach()
  endforeach()
  set(new_headers)
  foreach(directory IN LISTS new_directories)
    if(directory MATCHES "[$]<")
      # What it names is known only when the build is generated.
      if(directories)
        return()
      endif()
      continue()
    endif()
    file(GLOB found LIST_DIRECTORIES false RELATIVE ${directory} ${directory}/*.h)
    foreach(header IN LISTS found)
      if(header IN_LIST headers)
        return()
      endif()
    endforeach()
    list(APPEND new_headers ${found})
  endforeach()
  set(${result} ON PARENT_SCOPE)
  set(dvz_joined_definitions "${new_definitions}" PARENT_SCOPE)
  set(dvz_joined_directories "${new_directories}" PARENT_SCOPE)
  set(dvz_joined_headers "${new_headers}" PARENT_SCOPE)
endfunction()

# dvz_gtest_batched_sources(<target> <programs> <definitions>
#                           <directories>): <target>, an object library of
# the sources of <programs>, which link alike (dvz_link_gtest_programs),
# compiled with <definitions> and <directories>, the programs' joined, all
# in one translation unit;
# the programs' own object libraries are then left out of the build. What
# test sources share (GoogleTest's templates and the library's, with the
# code the sanitizers add to them) is then generated once an executable
# instead of once a source: the suites' sources take some 45% less CPU to
# compile. One source's file-local names meet the others': a source's
# helpers take names of its own, or a namespace named after the source.
function(dvz_gtest_batched_sources target programs definitions directories)
  set(sources)
  set(dependencies)
  foreach(program IN LISTS programs)
    get_target_property(program_sources ${program} SOURCES)
    list(APPEND sources ${program_sources})
    get_target_property(program_dependencies ${program} MANUALLY_ADDED_DEPENDENCIES)
    if(program_dependencies)
      list(APPEND dependencies ${program_dependencies})
    endif()
    set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL ON)
  endforeach()
  add_library(${target} OBJECT ${sources})
  # The programs link the same libraries and are compiled with the same
  # options: the first one's are all's.
  list(GET programs 0 first)
  foreach(property LINK_LIBRARIES COMPILE_OPTIONS)
    get_target_property(value ${first} ${property})
    if(value)
      set_property(TARGET ${target} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${definitions}")
  set_property(TARGET ${target} PROPERTY INCLUDE_DIRECTORIES "${directories}")
  target_precompile_headers(${target} REUSE_FROM dvz_gtest_pch)
  # A fixture in a source's anonymous namespace is no fault when the source
  # is included into the unit; GCC warns of it only outside the main file.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  if(dependencies)
    list(REMOVE_DUPLICATES dependencies)
    add_dependencies(${target} ${dependencies})
  endif()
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
