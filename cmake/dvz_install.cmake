# What `cmake --install` delivers to a program built on the client library:
# the public headers of the runtime and of the libraries beneath it under
# include/dovariza/, their static archives under lib/, a pkg-config file
# (lib/pkgconfig/dovariza.pc) and a CMake package (lib/cmake/Dovariza,
# find_package(Dovariza) giving the imported target Dovariza::client).
# Both describe the installed tree relative to their own place, so a tree
# installed with --prefix or DESTDIR elsewhere works as well.
#
# Only headers a program may include are listed: no internal header (those
# sit beside the sources) and no test seam (oslib's os_seams.h).
include(CMakePackageConfigHelpers)

set(dvz_public_headers
  sqli/include/sqli_bind.h
  sqli/include/sqli_collection.h
  sqli/include/sqli_compat7.h
  sqli/include/sqli_connect.h
  sqli/include/sqli_cursor.h
  sqli/include/sqli_descriptor.h
  sqli/include/sqli_diag.h
  sqli/include/sqli_fastpath.h
  sqli/include/sqli_file.h
  sqli/include/sqli_globals.h
  sqli/include/sqli_prepare.h
  sqli/include/sqli_request.h
  sqli/include/sqli_session.h
  sqli/include/sqli_statement.h
  sqli/include/sqli_status.h
  sqli/include/sqli_text.h
  sqli/include/sqli_wire.h
  sqli/records/include/sqli_descriptors.h
  sqli/records/include/sqli_pipe_vbles.h
  sqli/records/include/sqli_sqlca.h
  asf/include/asf_call.h
  asf/include/asf_connect_records.h
  asf/include/asf_errors.h
  asf/include/asf_pipe.h
  asf/include/asf_sqlhosts.h
  asf/include/dvz_csm.h
  asf/records/include/asf_records.h
  asf/records/include/asf_svcctl.h
  genlib/include/gen_collection.h
  genlib/include/gen_collection_stored.h
  genlib/include/gen_date.h
  genlib/include/gen_datetime.h
  genlib/include/gen_decimal.h
  genlib/include/gen_dectext.h
  genlib/include/gen_dtarith.h
  genlib/include/gen_dtformat.h
  genlib/include/gen_errors.h
  genlib/include/gen_expr.h
  genlib/include/gen_exprtypes.h
  genlib/include/gen_hostvar.h
  genlib/include/gen_int8.h
  genlib/include/gen_match.h
  genlib/include/gen_null_forms.h
  genlib/include/gen_strings.h
  genlib/include/gen_types.h
  genlib/include/gen_value.h
  genlib/records/include/locator.h
  genlib/records/include/value_types.h
  oslib/include/dvz_be.h
  oslib/include/os_catalog_format.h
  oslib/include/os_context.h
  oslib/include/os_conv.h
  oslib/include/os_datetime.h
  oslib/include/os_env.h
  oslib/include/os_errors.h
  oslib/include/os_gentcb.h
  oslib/include/os_glsenv.h
  oslib/include/os_glsenvs.h
  oslib/include/os_lconv.h
  oslib/include/os_messages.h
  oslib/include/os_stored.h
  oslib/include/os_trace.h
  oslib/include/os_wrappers.h
  glslib/include/gl_chars.h
  glslib/include/gl_collate.h
  glslib/include/gl_conv.h
  glslib/include/gl_errors.h
  glslib/include/gl_host.h
  glslib/include/gl_locale.h
  glslib/include/gl_money.h
  glslib/include/gl_multi.h
  glslib/include/gl_numbers.h
  glslib/include/gl_registry.h
  glslib/include/gl_strings.h
  glslib/include/gl_time.h
  glslib/include/glslib.h)
list(TRANSFORM dvz_public_headers PREPEND ${PROJECT_SOURCE_DIR}/)
install(FILES ${dvz_public_headers}
        DESTINATION include/dovariza COMPONENT client)

# The archives; the link order is in the pkg-config file and the package.
set(dvz_client_archives dvz_sqli dvz_asf dvz_genlib dvz_oslib dvz_glslib dvz_platform)
install(TARGETS ${dvz_client_archives}
        ARCHIVE DESTINATION lib COMPONENT client)

# The value types and the environment services call each other: a group
# lets the linker go round them. The C++ runtime is for a program linked by
# a C compiler. crypt serves only the listening side's login check, so it
# is private: a client links without it, `pkg-config --static` adds it.
set(DVZ_PC_LIBS "-ldvz_sqli -ldvz_asf -Wl,--start-group -ldvz_genlib -ldvz_oslib -Wl,--end-group -ldvz_glslib -ldvz_platform -lstdc++ -lm")
set(DVZ_PC_LIBS_PRIVATE "-lcrypt")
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
