# The support code compiled into every inference module, in every build (the
# native ones of modules.cmake and the delivered ones of deliver/).
get_filename_component(STARMRF_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../support ABSOLUTE)
set(STARMRF_SUPPORT_SOURCES
  ${STARMRF_SUPPORT_DIR}/gateway.cpp
  ${STARMRF_SUPPORT_DIR}/printers.cpp
  ${STARMRF_SUPPORT_DIR}/run_info.cpp
  ${STARMRF_SUPPORT_DIR}/star_graph.cpp
  ${STARMRF_SUPPORT_DIR}/worker_pool.cpp)
