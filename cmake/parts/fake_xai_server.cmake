# The fake xAI and X services as programs, for the end-to-end tests.
if(PIXORRA_BUILD_TESTS)
  # Built from the tests' own fake services (tests/support), compiled once there.
  foreach(service xai x)
    add_executable(fake_${service}_server ${CMAKE_SOURCE_DIR}/tests/fake_server/fake_${service}_server.cpp)
    target_link_libraries(fake_${service}_server PRIVATE pixorra_test_support)
  endforeach()
endif()
