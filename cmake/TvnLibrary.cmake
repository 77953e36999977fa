# tvn_add_subsystem(<name> [DEPS ...] [EXCLUDE files...]): a static library tvn_<name> from
# every .cpp of the calling folder but the excluded ones, with src/ on the include path.
function(tvn_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(tvn_${name} STATIC ${sources})
  target_include_directories(tvn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tvn_${name} PUBLIC ${ARG_DEPS})
endfunction()
