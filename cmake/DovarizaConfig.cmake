# find_package(Dovariza): the installed client library as one imported
# target, Dovariza::client (include/dovariza/ and the static archives in
# link order, with what they need from the system). Located relative to
# this file, so the installed tree may be moved.
get_filename_component(_dvz_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET Dovariza::client)
  # One imported archive per library; the environment services and the
  # value types call each other, which a static link settles by naming
  # them twice. crypt is the listening side's login check, which the
  # service call of every connect reaches.
  foreach(_dvz_lib dvz_sqli dvz_asf dvz_genlib dvz_oslib dvz_glslib dvz_platform)
    add_library(Dovariza::${_dvz_lib} STATIC IMPORTED)
    set_target_properties(Dovariza::${_dvz_lib} PROPERTIES
      IMPORTED_LOCATION "${_dvz_prefix}/lib/lib${_dvz_lib}.a"
      IMPORTED_LINK_INTERFACE_LANGUAGES CXX)
  endforeach()
  set_property(TARGET Dovariza::dvz_genlib PROPERTY IMPORTED_LINK_INTERFACE_MULTIPLICITY 2)
  set_property(TARGET Dovariza::dvz_oslib PROPERTY IMPORTED_LINK_INTERFACE_MULTIPLICITY 2)
  set_property(TARGET Dovariza::dvz_sqli PROPERTY INTERFACE_LINK_LIBRARIES
    Dovariza::dvz_asf Dovariza::dvz_genlib Dovariza::dvz_oslib Dovariza::dvz_glslib
    Dovariza::dvz_platform)
  set_property(TARGET Dovariza::dvz_asf PROPERTY INTERFACE_LINK_LIBRARIES
    Dovariza::dvz_genlib Dovariza::dvz_oslib Dovariza::dvz_glslib Dovariza::dvz_platform crypt)
  set_property(TARGET Dovariza::dvz_genlib PROPERTY INTERFACE_LINK_LIBRARIES
    Dovariza::dvz_oslib Dovariza::dvz_glslib Dovariza::dvz_platform)
  set_property(TARGET Dovariza::dvz_oslib PROPERTY INTERFACE_LINK_LIBRARIES
    Dovariza::dvz_genlib Dovariza::dvz_glslib Dovariza::dvz_platform)
  set_property(TARGET Dovariza::dvz_glslib PROPERTY INTERFACE_LINK_LIBRARIES
    Dovariza::dvz_platform)
  # The archives are C++ inside: a project of C alone links with the C
  # compiler, which adds neither the C++ runtime nor libm.
  set_property(TARGET Dovariza::dvz_platform PROPERTY INTERFACE_LINK_LIBRARIES stdc++ m)

  add_library(Dovariza::client INTERFACE IMPORTED)
  set_target_properties(Dovariza::client PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_dvz_prefix}/include/dovariza"
    INTERFACE_LINK_LIBRARIES Dovariza::dvz_sqli)
endif()
unset(_dvz_prefix)
