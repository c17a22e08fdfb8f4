# What `cmake --install` delivers to a program built on the client library:
# the public headers of the runtime and of the libraries beneath it under
# include/dovariza/, their static archives under lib/, a pkg-config file
# (lib/pkgconfig/dovariza.pc) and a CMake package (lib/cmake/Dovariza,
# find_package(Dovariza) giving the imported target Dovariza::client).
# Both describe the installed tree relative to their own place, so a tree
# installed with --prefix or DESTDIR elsewhere works as well.
#
include(CMakePackageConfigHelpers)

# A subsystem's include/ folders hold its public headers only (internal
# headers sit in internal/ or beside the sources); of them, oslib's os_seams.h is the test
# seam of the operating-system calls and stays out.
foreach(dir sqli/include sqli/records/include asf/include asf/records/include genlib/include
            genlib/records/include oslib/include glslib/include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/ DESTINATION include/dovariza COMPONENT client
          FILES_MATCHING PATTERN "*.h" PATTERN "os_seams.h" EXCLUDE)
endforeach()

# The archives; the link order is in the pkg-config file and the package.
set(dvz_client_archives dvz_sqli dvz_asf dvz_genlib dvz_oslib dvz_glslib dvz_platform)
install(TARGETS ${dvz_client_archives}
        ARCHIVE DESTINATION lib COMPONENT client)

# The value types and the environment services call each other: a group
# lets the linker go round them. The C++ runtime is for a program linked by
# a C compiler. crypt is the listening side's login check: the service call
# that every connect goes through also dispatches the listen services, so
# every client's link reaches it and names it (the archives are static, so
# there is nothing private to leave to `--static`).
set(DVZ_PC_LIBS "-ldvz_sqli -ldvz_asf -Wl,--start-group -ldvz_genlib -ldvz_oslib -Wl,--end-group -ldvz_glslib -ldvz_platform -lcrypt -lstdc++ -lm")
configure_file(${PROJECT_SOURCE_DIR}/cmake/dovariza.pc.in
               ${PROJECT_BINARY_DIR}/pkgconfig/dovariza.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/dovariza.pc
        DESTINATION lib/pkgconfig COMPONENT client)

write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/DovarizaConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/DovarizaConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/DovarizaConfigVersion.cmake
        DESTINATION lib/cmake/Dovariza COMPONENT client)

# Samples beside etc/dovariza.rc: the rules the demo runs with, and a
# commented sqlhosts file.
install(FILES ${PROJECT_SOURCE_DIR}/testbed/sample/actions.sample
              ${PROJECT_SOURCE_DIR}/testbed/sample/sqlhosts.sample
        DESTINATION share/dovariza/etc COMPONENT samples)
