# dvz_check_layers(<target>... [ALLOW <lower>:<higher>...]) with the
# subsystems' targets lowest first: fails the configuration when a target
# links one listed after it. A lower subsystem reaches a higher one only
# through a table of function pointers that the higher one fills in at
# initialisation, never by linking it; the pairs after ALLOW are the
# decided exceptions (README.md, Layout).
function(dvz_check_layers)
  cmake_parse_arguments(L "" "" "ALLOW" ${ARGN})
  set(higher ${L_UNPARSED_ARGUMENTS})
  foreach(target IN LISTS L_UNPARSED_ARGUMENTS)
    list(REMOVE_ITEM higher ${target})
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${target} ${property})
      if(value)
        list(APPEND links ${value})
      endif()
    endforeach()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST higher AND NOT "${target}:${link}" IN_LIST L_ALLOW)
        message(FATAL_ERROR "${target} links ${link}, a higher subsystem")
      endif()
    endforeach()
  endforeach()
endfunction()

# dvz_check_include_layers(ROOT <dir> LAYERS <folder>... [PREFIX <p>]) with
# the layer folders under ROOT lowest first, each built as target <p><folder>
# (default prefix dvz_asf_): fails the configuration when a source of a
# layer, or a header of its own folder that one of them includes, includes a
# header of a higher layer's folder. A layer reaches a higher one only
# through a table that the higher one fills.
function(dvz_check_include_layers)
  cmake_parse_arguments(C "" "ROOT;PREFIX" "LAYERS" ${ARGN})
  if(NOT C_PREFIX)
    set(C_PREFIX dvz_asf_)
  endif()
  get_filename_component(root ${C_ROOT} REALPATH)
  set(higher ${C_LAYERS})
  foreach(layer IN LISTS C_LAYERS)
    list(REMOVE_ITEM higher ${layer})
    get_target_property(pending ${C_PREFIX}${layer} SOURCES)
    set(seen)
    while(pending)
      list(POP_FRONT pending file)
      list(APPEND seen ${file})
      get_filename_component(dir ${file} DIRECTORY)
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
        set(candidates ${dir}/${name})
        foreach(h IN LISTS higher)
          list(APPEND candidates ${C_ROOT}/${h}/${name})
        endforeach()
        foreach(candidate IN LISTS candidates)
          if(NOT EXISTS ${candidate})
            continue()
          endif()
          get_filename_component(real ${candidate} REALPATH)
          foreach(h IN LISTS higher)
            string(FIND "${real}" "${root}/${h}/" at)
            if(at EQUAL 0)
              message(FATAL_ERROR "${file} (layer ${layer}) includes ${name} of ${h}, a higher layer")
            endif()
          endforeach()
        endforeach()
        if(EXISTS ${C_ROOT}/${layer}/${name} AND NOT ${C_ROOT}/${layer}/${name} IN_LIST seen
           AND NOT ${C_ROOT}/${layer}/${name} IN_LIST pending)
          list(APPEND pending ${C_ROOT}/${layer}/${name})
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()

# dvz_add_layers(PREFIX <p> LAYERS <folder>... SOURCES <file>... BASE <target>
# OUT <var>) with the layer folders of the current source directory lowest
# first: one object library <p><folder> per layer, built from the sources
# under its folder, whose private include path is its own folder and the
# folders of the layers beneath it, linking BASE privately; checks both the
# includes and the links of the layers, and sets <var> to the targets.
function(dvz_add_layers)
  cmake_parse_arguments(A "" "PREFIX;BASE;OUT" "LAYERS;SOURCES" ${ARGN})
  set(seen)
  set(targets)
  foreach(layer IN LISTS A_LAYERS)
    set(layer_sources ${A_SOURCES})
    list(FILTER layer_sources INCLUDE REGEX "^${layer}/")
    list(TRANSFORM layer_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    add_library(${A_PREFIX}${layer} OBJECT ${layer_sources})
    list(PREPEND seen ${CMAKE_CURRENT_SOURCE_DIR}/${layer})
    target_include_directories(${A_PREFIX}${layer} PRIVATE ${seen})
    target_link_libraries(${A_PREFIX}${layer} PRIVATE ${A_BASE})
    list(APPEND targets ${A_PREFIX}${layer})
  endforeach()
  dvz_check_include_layers(ROOT ${CMAKE_CURRENT_SOURCE_DIR} LAYERS ${A_LAYERS} PREFIX ${A_PREFIX})
  dvz_check_layers(${targets})
  set(${A_OUT} ${targets} PARENT_SCOPE)
endfunction()
