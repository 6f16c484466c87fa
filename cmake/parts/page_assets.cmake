# The page's build output, Brotli-compressed into the executable with its script
# hash sources. The page is built with `npm ci` (when ui/node_modules is missing
# or older than the lock file) and `npm run build` into ui/dist.
pkg_check_modules(PIXORRA_EMBED_DEPS REQUIRED IMPORTED_TARGET libbrotlienc libcrypto)
add_executable(pixorra_embed_assets
  ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/asset_digest.cpp
  ${CMAKE_SOURCE_DIR}/src/util/encoding.cpp)
target_include_directories(pixorra_embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(pixorra_embed_assets PRIVATE PkgConfig::PIXORRA_EMBED_DEPS)

set(PIXORRA_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(PIXORRA_EMBEDDED_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_page_assets.cpp)

find_program(PIXORRA_NPM npm REQUIRED)
file(GLOB PIXORRA_UI_TOP CONFIGURE_DEPENDS ${PIXORRA_UI_DIR}/*.json ${PIXORRA_UI_DIR}/*.js ${PIXORRA_UI_DIR}/*.ts
     ${PIXORRA_UI_DIR}/*.mjs ${PIXORRA_UI_DIR}/*.html)
set(PIXORRA_UI_INPUTS ${PIXORRA_UI_TOP})
file(GLOB PIXORRA_UI_DIRS LIST_DIRECTORIES true ${PIXORRA_UI_DIR}/*)
foreach(dir ${PIXORRA_UI_DIRS})
  get_filename_component(name ${dir} NAME)
  if(IS_DIRECTORY ${dir} AND NOT name STREQUAL "node_modules" AND NOT name STREQUAL "dist"
     AND NOT name MATCHES "^\\.")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
    list(APPEND PIXORRA_UI_INPUTS ${files})
  endif()
endforeach()
set(PIXORRA_PAGE_STAMP ${CMAKE_BINARY_DIR}/page-build.stamp)
add_custom_command(
  OUTPUT ${PIXORRA_PAGE_STAMP}
  COMMAND sh -c "if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then ${PIXORRA_NPM} ci --no-audit --no-fund; fi"
  COMMAND ${PIXORRA_NPM} run build
  COMMAND ${CMAKE_COMMAND} -E touch ${PIXORRA_PAGE_STAMP}
  WORKING_DIRECTORY ${PIXORRA_UI_DIR}
  DEPENDS ${PIXORRA_UI_INPUTS}
  COMMENT "Building the page (npm run build)"
  VERBATIM)
set(PIXORRA_PAGE_DIR ${PIXORRA_UI_DIR}/dist)
set(PIXORRA_PAGE_INPUTS ${PIXORRA_PAGE_STAMP})

add_custom_command(
  OUTPUT ${PIXORRA_EMBEDDED_SOURCE}
  COMMAND pixorra_embed_assets ${PIXORRA_PAGE_DIR} ${PIXORRA_EMBEDDED_SOURCE}
  DEPENDS pixorra_embed_assets ${PIXORRA_PAGE_INPUTS}
  COMMENT "Embedding the page's assets"
  VERBATIM)
target_sources(pixorra_core PRIVATE ${PIXORRA_EMBEDDED_SOURCE})
