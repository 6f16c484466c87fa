# The fake xAI and X services as programs, for the end-to-end tests.
if(PIXORRA_BUILD_TESTS)
  pkg_check_modules(PIXORRA_FAKE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  foreach(service xai x)
    add_executable(fake_${service}_server
      ${CMAKE_SOURCE_DIR}/tests/fake_server/fake_${service}_server.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/fake_control.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/fake_http_service.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/fake_${service}_service.cpp)
    target_include_directories(fake_${service}_server PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(fake_${service}_server PRIVATE pixorra_core PkgConfig::PIXORRA_FAKE_HTTPLIB)
  endforeach()
endif()
