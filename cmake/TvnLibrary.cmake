# tvn_add_subsystem(<name> [DEPS ...]): a static library tvn_<name> from every .cpp of the
# calling folder, with src/ on the include path.
function(tvn_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # a folder whose sources are still being written
  endif()
  add_library(tvn_${name} STATIC ${sources})
  target_include_directories(tvn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tvn_${name} PUBLIC ${ARG_DEPS})
endfunction()
