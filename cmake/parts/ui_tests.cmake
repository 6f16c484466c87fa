# The page's unit tests (Vitest; jsdom for the files that need a DOM) run as one
# ctest case. Registered whatever the state of ui/node_modules: the page's own
# build step (page_assets.cmake) installs the packages before any test runs,
# and fails the build when it cannot, so the page's tests are never left out
# unseen.
if(PIXORRA_BUILD_TESTS)
  add_test(NAME ui_unit COMMAND ${PIXORRA_WITH_NODE} npm test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui_unit PROPERTIES PROCESSORS 3 TIMEOUT 900)
endif()
