# Areas and deliverables.
#
# An area is one static library per layer, made of every source in its
# folders, so a layer and its tests build on their own:
#   zr_area(name DIRS folders... [DEPS areas...] [LIBS libraries...]
#           [INTO deliverables...])
# A deliverable is a shared library assembled from the objects of the areas
# that go INTO it and of every area those build on (DEPS, followed down),
# except the areas going INTO a shared library it LINKS, whose code that
# library exports (with default visibility or its version script):
#   zr_deliverable(name [EXPORTS version-script] [LINKS deliverables...])
# A new area says which deliverable(s) take it with INTO; an area that only
# serves areas above it needs no INTO. zr_finish_deliverables(), called once
# at the end of the top-level CMakeLists.txt, makes every deliverable that has
# at least one area.

function(zr_area name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;LIBS;INTO" ${ARGN})
  set(globs)
  foreach(d ${A_DIRS})
    list(APPEND globs ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/platform/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE ZRONVIF_BUILD)
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZR_AREAS ${name})
  set_property(GLOBAL PROPERTY ZR_AREA_${name}_DEPS "${A_DEPS}")
  set_property(GLOBAL PROPERTY ZR_AREA_${name}_LIBS "${A_LIBS}")
  foreach(d ${A_INTO})
    set_property(GLOBAL APPEND PROPERTY ZR_DELIVERABLE_${d}_AREAS ${name})
  endforeach()
endfunction()

function(zr_deliverable name)
  cmake_parse_arguments(D "" "EXPORTS" "LINKS" ${ARGN})
  get_property(known GLOBAL PROPERTY ZR_DELIVERABLES)
  if(name IN_LIST known)
    message(FATAL_ERROR "deliverable ${name} is declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZR_DELIVERABLES ${name})
  set_property(GLOBAL PROPERTY ZR_DELIVERABLE_${name}_EXPORTS "${D_EXPORTS}")
  set_property(GLOBAL PROPERTY ZR_DELIVERABLE_${name}_LINKS "${D_LINKS}")
endfunction()

# The areas `roots` stand on (themselves included), skipping those in `held`.
function(_zr_areas_below out roots held)
  get_property(all_areas GLOBAL PROPERTY ZR_AREAS)
  set(result)
  set(todo ${roots})
  while(todo)
    list(POP_FRONT todo area)
    if(area IN_LIST result OR area IN_LIST held OR NOT area IN_LIST all_areas)
      continue()
    endif()
    list(APPEND result ${area})
    get_property(deps GLOBAL PROPERTY ZR_AREA_${area}_DEPS)
    list(APPEND todo ${deps})
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The areas a deliverable is made of: those going INTO it and all they build
# on, except the areas going INTO a shared library it LINKS (that library
# exports them; what it only builds on stays private to it, so a copy of
# that is made here).
function(_zr_deliverable_areas out name)
  get_property(links GLOBAL PROPERTY ZR_DELIVERABLE_${name}_LINKS)
  set(held)
  foreach(linked ${links})
    get_property(linked_areas GLOBAL PROPERTY ZR_DELIVERABLE_${linked}_AREAS)
    list(APPEND held ${linked_areas})
  endforeach()
  get_property(roots GLOBAL PROPERTY ZR_DELIVERABLE_${name}_AREAS)
  _zr_areas_below(own "${roots}" "${held}")
  set(${out} ${own} PARENT_SCOPE)
endfunction()

function(zr_finish_deliverables)
  get_property(deliverables GLOBAL PROPERTY ZR_DELIVERABLES)
  foreach(name ${deliverables})
    _zr_deliverable_areas(areas ${name})
    if(NOT areas)
      continue()
    endif()
    if(NOT TARGET ${name})
      add_library(${name} SHARED)
    endif()
    set(libs)
    foreach(area ${areas})
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:${area}>)
      get_property(area_libs GLOBAL PROPERTY ZR_AREA_${area}_LIBS)
      list(APPEND libs ${area_libs})
    endforeach()
    list(REMOVE_DUPLICATES libs)
    get_property(links GLOBAL PROPERTY ZR_DELIVERABLE_${name}_LINKS)
    target_link_libraries(${name} PRIVATE ${links} ${libs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
    get_property(exports GLOBAL PROPERTY ZR_DELIVERABLE_${name}_EXPORTS)
    if(exports)
      set_target_properties(${name} PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/${exports})
      target_link_options(${name} PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/${exports})
    endif()
    if(ZR_FUZZ)
      # Fuzz builds make only the fuzz targets: clang links its sanitizer
      # runtimes into executables, not into shared libraries.
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
    string(REPLACE ";" " " listed "${areas}")
    message(STATUS "lib${name}.so: ${listed}")
  endforeach()
endfunction()
