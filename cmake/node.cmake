# The page's tool-chain (Vite, Vitest) and the window tests run on the Node and
# npm pinned in tools/node, never on the system's Node: tools/node/run.sh puts
# them first on PATH and fetches them from the npm registry on first use. Here
# they are fetched at configure time, so a missing npm or an unreachable
# registry stops the configure with a clear message rather than the build.
set(PIXORRA_WITH_NODE ${CMAKE_SOURCE_DIR}/tools/node/run.sh)
execute_process(
  COMMAND ${PIXORRA_WITH_NODE} node --version
  OUTPUT_VARIABLE pixorra_node_version
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE pixorra_node_result)
if(NOT pixorra_node_result EQUAL 0)
  message(FATAL_ERROR "The project's Node (tools/node) could not be fetched; see the message above")
endif()
message(STATUS "Node for the page: ${pixorra_node_version} (tools/node)")
