# The code compiled into every inference module, in every build (the native
# ones of modules.cmake and the delivered ones of deliver/): the inference core
# of core/, which knows no host, and the host plumbing of support/.
get_filename_component(STARMRF_CORE_DIR ${CMAKE_CURRENT_LIST_DIR}/../core ABSOLUTE)
get_filename_component(STARMRF_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../support ABSOLUTE)
set(STARMRF_CORE_SOURCES
  ${STARMRF_CORE_DIR}/allocator.cpp
  ${STARMRF_CORE_DIR}/bethe.cpp
  ${STARMRF_CORE_DIR}/bp_results.cpp
  ${STARMRF_CORE_DIR}/star_form.cpp
  ${STARMRF_CORE_DIR}/star_graph.cpp
  ${STARMRF_CORE_DIR}/worker_pool.cpp)
set(STARMRF_SUPPORT_SOURCES
  ${STARMRF_CORE_SOURCES}
  ${STARMRF_SUPPORT_DIR}/gateway.cpp
  ${STARMRF_SUPPORT_DIR}/printers.cpp
  ${STARMRF_SUPPORT_DIR}/run_info.cpp
  ${STARMRF_SUPPORT_DIR}/star_graph_host.cpp)
