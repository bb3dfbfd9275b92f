# How a module is built.
#
# For the stand-in host every inference module is built in five variants, each
# in its own folder under standin/ so that the file keeps the module's name:
#   linux, windows           the two behaviours, trace switch off
#   linux-debug1, windows-debug1, linux-debug2   trace switch on (1 and 2)
# For Octave (STARMRF_OCTAVE) the Linux behaviour is built as octave/<Name>.mex.

include(${CMAKE_CURRENT_LIST_DIR}/support_sources.cmake)

set(STARMRF_VARIANTS linux windows linux-debug1 windows-debug1 linux-debug2)

if(STARMRF_OCTAVE)
  find_program(MKOCTFILE mkoctfile)
  find_program(OCTAVE_CLI octave-cli)
  if(NOT MKOCTFILE OR NOT OCTAVE_CLI)
    message(FATAL_ERROR "STARMRF_OCTAVE needs mkoctfile and octave-cli (scripts/setup.sh installs them)")
  endif()
  execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(OCTAVE_INCLUDE_PARENT ${OCTAVE_INCLUDE_DIR} DIRECTORY)
endif()

function(starmrf_variant_settings variant out_windows out_debug)
  set(windows 0)
  set(debug 0)
  if(variant MATCHES "^windows")
    set(windows 1)
  endif()
  if(variant MATCHES "debug([0-9]+)$")
    set(debug ${CMAKE_MATCH_1})
  endif()
  set(${out_windows} ${windows} PARENT_SCOPE)
  set(${out_debug} ${debug} PARENT_SCOPE)
endfunction()

# starmrf_module(<Name> <variant> <sources...>)
function(starmrf_module name variant)
  set(target ${name}_${variant})
  add_library(${target} MODULE ${ARGN})
  # The sweeps are short loops over states: -O3 unrolls and pairs them (about a
  # fifth fewer instructions per sweep than -O2); results are the same, since
  # nothing is reassociated or contracted.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O3)
  endif()
  starmrf_variant_settings(${variant} windows debug)
  target_compile_definitions(${target} PRIVATE STARMRF_WINDOWS_BUILD=${windows} STARMRF_DEBUG=${debug})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/core ${CMAKE_SOURCE_DIR}/support ${CMAKE_SOURCE_DIR}/modules/${name})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name} CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
  # The sweeps split over std::thread workers (worker_pool.h).
  find_package(Threads REQUIRED)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  if(variant STREQUAL "octave")
    target_compile_definitions(${target} PRIVATE STARMRF_REAL_HOST)
    target_include_directories(${target} PRIVATE ${OCTAVE_INCLUDE_PARENT} ${OCTAVE_INCLUDE_DIR})
    target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
    set_target_properties(${target} PROPERTIES SUFFIX ".mex" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/octave)
  else()
    target_link_libraries(${target} PRIVATE starmrf_mx starmrf_mex)
    set_target_properties(${target} PROPERTIES SUFFIX ".so"
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standin/${variant})
  endif()
  add_dependencies(starmrf_modules ${target})
endfunction()

if(NOT TARGET starmrf_modules)
  add_custom_target(starmrf_modules)
endif()

# An inference module: every source of modules/<Name>/ with the support code
# (and the further sources given after the name).
function(starmrf_inference_module name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/modules/${name}/*.cpp)
  foreach(variant ${STARMRF_VARIANTS})
    starmrf_module(${name} ${variant} ${sources} ${STARMRF_SUPPORT_SOURCES} ${ARGN})
  endforeach()
  if(STARMRF_OCTAVE)
    starmrf_module(${name} octave ${sources} ${STARMRF_SUPPORT_SOURCES} ${ARGN})
  endif()
endfunction()

# A module of its own that shares nothing with the inference modules but the
# host header: every source of modules/<Name>/, built for the stand-in host as
# standin/linux/<Name>.so and for Octave as octave/<Name>.mex.  It has no trace
# switch and no Windows behaviour, so no other variants.
function(starmrf_plain_module name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/modules/${name}/*.cpp)
  starmrf_module(${name} linux ${sources})
  if(STARMRF_OCTAVE)
    starmrf_module(${name} octave ${sources})
  endif()
endfunction()
