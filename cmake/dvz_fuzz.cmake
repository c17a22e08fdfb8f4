# Helpers of the libFuzzer projects (tests/*/fuzz): each is a project of its
# own, built with clang 14 and never part of the main build, that compiles
# the subsystems it needs in directly from the lists their own builds use
# (<subsystem>/sources.cmake). A project sets DVZ_ROOT to the repository
# root and includes this file from there. tools/fuzz-smoke builds every
# project in one build, where each subsystem is compiled once.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# The code generation of every fuzz library and target: optimised, with full
# debug information, for the long runs that search; the CI's smoke, which
# replays the committed seeds for a few seconds, builds with -O0 and line
# tables only (tools/test-all), which compiles a sixth faster.
set(DVZ_FUZZ_CODEGEN "-g;-O1" CACHE STRING "Optimisation and debug flags of the fuzz builds")

# The targets link with lld when clang can use it: some seventy links of the
# same libraries take a fraction of the default linker's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld DVZ_FUZZ_HAVE_LLD)

# The sanitizers of every fuzz library and target.
set(dvz_fuzz_sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)

# Each subsystem's include directories, relative to DVZ_ROOT: its public and
# records headers and, the targets being white-box, its internal ones.
set(dvz_fuzz_includes_sqli
    sqli/include sqli/records/include sqli/internal sqli/context sqli/text sqli/wire sqli/blob sqli/session sqli/rows
    sqli/statements sqli/values)
set(dvz_fuzz_includes_asf
    asf/include asf/internal asf/records/include asf/al asf/tl asf/pfslsqi asf/ns asf/net asf/css
    asf/asfcss)
set(dvz_fuzz_includes_genlib genlib/include genlib/records/include genlib)
set(dvz_fuzz_includes_oslib oslib/include oslib)
set(dvz_fuzz_includes_glslib glslib/include glslib)
set(dvz_fuzz_includes_platform platform)

# The subsystems in the order of their include directories.
set(dvz_fuzz_subsystems sqli asf genlib oslib glslib platform)

# dvz_fuzz_subsystem(<subsystem>): the static library dvz_fuzz_<subsystem>
# of one subsystem's sources, compiled for fuzzing, made once however many
# projects of one build (tools/fuzz-smoke builds them all together) name
# it. Its sources see the include directories of every subsystem (no two
# of them hold a header of the same name), so that they compile the same
# for every project.
function(dvz_fuzz_subsystem subsystem)
  if(TARGET dvz_fuzz_${subsystem})
    return()
  endif()
  include(${DVZ_ROOT}/${subsystem}/sources.cmake)
  list(TRANSFORM dvz_${subsystem}_sources PREPEND ${DVZ_ROOT}/${subsystem}/)
  set(includes)
  foreach(s IN LISTS dvz_fuzz_subsystems)
    list(APPEND includes ${dvz_fuzz_includes_${s}})
  endforeach()
  list(TRANSFORM includes PREPEND ${DVZ_ROOT}/)
  add_library(dvz_fuzz_${subsystem} STATIC ${dvz_${subsystem}_sources})
  target_include_directories(dvz_fuzz_${subsystem} PUBLIC ${includes})
  target_compile_options(dvz_fuzz_${subsystem} PUBLIC ${DVZ_FUZZ_CODEGEN} -fsanitize=fuzzer-no-link
                         ${dvz_fuzz_sanitize})
endfunction()

# dvz_fuzz_library(<name> SUBSYSTEMS <subsystem>... [SOURCES <file>...]
#                  [INCLUDES <dir>...] [LINK <library>...]): the listed
# subsystems' libraries (dvz_fuzz_subsystem), linked as one group since
# they call each other, plus a library of SOURCES compiled for fuzzing;
# SOURCES and INCLUDES are relative to DVZ_ROOT. Everything that links it
# inherits the flags, the LINK libraries and the include directories: the
# listed subsystems' (in the order listed) and INCLUDES first, so that a
# target finds the headers its project names before any other
# subsystem's (oslib and glslib both hold a conversion_internal.h).
function(dvz_fuzz_library name)
  cmake_parse_arguments(F "" "" "SUBSYSTEMS;SOURCES;INCLUDES;LINK" ${ARGN})
  set(libraries)
  set(includes)
  foreach(subsystem IN LISTS F_SUBSYSTEMS)
    dvz_fuzz_subsystem(${subsystem})
    list(APPEND libraries dvz_fuzz_${subsystem})
    list(APPEND includes ${dvz_fuzz_includes_${subsystem}})
  endforeach()
  set(sources ${F_SOURCES})
  list(APPEND includes ${F_INCLUDES})
  list(TRANSFORM sources PREPEND ${DVZ_ROOT}/ REGEX "^[^/]")
  list(TRANSFORM includes PREPEND ${DVZ_ROOT}/)
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${includes})
  target_compile_options(${name} ${scope} ${DVZ_FUZZ_CODEGEN} -fsanitize=fuzzer-no-link ${dvz_fuzz_sanitize})
  list(JOIN libraries "," group)
  target_link_libraries(${name} ${scope} "$<LINK_GROUP:RESCAN,${group}>" ${F_LINK})
endfunction()

# dvz_fuzz_dovarizadir(<data target>): the targets' DOVARIZADIR tree, a copy
# of the shipped locale data in the installed layout (gls/) made at build
# time by <data target>, so that the client locales initialise as in the
# main build's tree; it has no etc/dovariza.rc.
function(dvz_fuzz_dovarizadir data_target)
  add_custom_target(${data_target}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${DVZ_ROOT}/glslib/data/gls
            ${CMAKE_CURRENT_BINARY_DIR}/dovariza/gls
    VERBATIM)
endfunction()

# dvz_fuzz_target(<name> LIBRARY <library> [SOURCE <file>] [DATA <data target>]
#                 [DEFINITIONS <definition>...]): one fuzz target built from
# SOURCE (default <name>.cpp) and linked with <library>; with DATA it gets
# FUZZ_DOVARIZADIR, the tree of dvz_fuzz_dovarizadir, built first.
function(dvz_fuzz_target name)
  cmake_parse_arguments(F "" "LIBRARY;SOURCE;DATA" "DEFINITIONS" ${ARGN})
  if(NOT F_SOURCE)
    set(F_SOURCE ${name}.cpp)
  endif()
  add_executable(${name} ${F_SOURCE})
  target_link_libraries(${name} PRIVATE ${F_LIBRARY})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${dvz_fuzz_sanitize})
  if(DVZ_FUZZ_HAVE_LLD)
    target_link_options(${name} PRIVATE -fuse-ld=lld)
  endif()
  if(F_DATA)
    target_compile_definitions(${name} PRIVATE
      FUZZ_DOVARIZADIR="${CMAKE_CURRENT_BINARY_DIR}/dovariza")
    add_dependencies(${name} ${F_DATA})
  endif()
  if(F_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${F_DEFINITIONS})
  endif()
endfunction()
