# The fake xAI service as a program, for the end-to-end tests.
if(PIXORRA_BUILD_TESTS)
  pkg_check_modules(PIXORRA_FAKE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_executable(fake_xai_server
    ${CMAKE_SOURCE_DIR}/tests/fake_server/fake_xai_server.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/fake_http_service.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/fake_xai_service.cpp)
  target_include_directories(fake_xai_server PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(fake_xai_server PRIVATE pixorra_core PkgConfig::PIXORRA_FAKE_HTTPLIB)
endif()
