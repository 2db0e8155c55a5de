# Every library has an umbrella header that includes its public headers. Nothing
# in the project needs them, so nothing would notice one going stale: the build
# checks that each lists every public header of its folder and compiles each on
# its own.

# kalvora_umbrella(<library> <umbrella header> [PRIVATE <header>...])
# Headers are paths from the project root; PRIVATE names the folder's headers that
# belong to the library's implementation only.
function(kalvora_umbrella library umbrella)
  cmake_parse_arguments(U "" "" "PRIVATE" ${ARGN})
  get_filename_component(folder "${umbrella}" DIRECTORY)
  file(GLOB headers RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  file(STRINGS "${PROJECT_SOURCE_DIR}/${umbrella}" included REGEX "^#include \"")
  foreach(header ${headers})
    if(header STREQUAL umbrella OR header IN_LIST U_PRIVATE)
      continue()
    endif()
    if(NOT "#include \"${header}\"" IN_LIST included)
      message(FATAL_ERROR "${umbrella} does not include the public header ${header}.")
    endif()
  endforeach()
  set(source "${CMAKE_BINARY_DIR}/umbrellas/${library}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"${umbrella}\"\n")
  add_library(${library}_umbrella OBJECT "${source}")
  target_link_libraries(${library}_umbrella PRIVATE ${library})
  kalvora_warnings(${library}_umbrella)
endfunction()
