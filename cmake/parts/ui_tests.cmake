# The page's unit tests (Vitest; jsdom for the files that need a DOM) run as one ctest case.
if(PIXORRA_BUILD_TESTS)
  set(PIXORRA_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
  if(EXISTS ${PIXORRA_UI_DIR}/package-lock.json)
    if(NOT EXISTS ${PIXORRA_UI_DIR}/node_modules)
      message(STATUS "Installing the page's packages (npm ci)")
      execute_process(COMMAND ${PIXORRA_WITH_NODE} npm ci --no-audit --no-fund
                      WORKING_DIRECTORY ${PIXORRA_UI_DIR}
                      RESULT_VARIABLE pixorra_npm_ci_result)
      if(NOT pixorra_npm_ci_result EQUAL 0)
        message(WARNING "npm ci failed in ui/ (${pixorra_npm_ci_result}); the page tests are not registered")
      endif()
    endif()
    if(EXISTS ${PIXORRA_UI_DIR}/node_modules)
      add_test(NAME ui_unit COMMAND ${PIXORRA_WITH_NODE} npm test WORKING_DIRECTORY ${PIXORRA_UI_DIR})
      set_tests_properties(ui_unit PROPERTIES PROCESSORS 3 TIMEOUT 900)
    endif()
  endif()
endif()
