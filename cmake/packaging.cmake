# The Debian package: `cpack -G DEB` in the build tree (or the `package` target)
# makes pixorra_<version>_<arch>.deb with the executable, its desktop entry and
# AppStream metainfo, the hicolor icons rendered from the scalable logo and the
# package's documents. The
# system's ffmpeg is a dependency: installed in /usr/bin, it stands beside our
# executable, the first place the ffmpeg lookup tries.
include(GNUInstallDirs)

set(PIXORRA_APP_ID com.ondrel.pixorra)
set(PIXORRA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(PIXORRA_PACKAGE_MAINTAINER "Kestrava <pixorra@ondrel.com>"
    CACHE STRING "Maintainer field of the Debian package")

# The package's version and the one the program reports must not drift apart.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/platform/app_config.h pixorra_version_line REGEX "kVersion = ")
string(REGEX MATCH "\"([^\"]+)\"" pixorra_version_match "${pixorra_version_line}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "project version ${PROJECT_VERSION} differs from kVersion \"${CMAKE_MATCH_1}\" in app_config.h")
endif()

# The hicolor icons, each rendered from the scalable logo at its own size (vips
# draws the SVG at that scale), and the SVG itself. 128x128@2 is the 128 icon
# for doubled displays, drawn at 256.
find_program(PIXORRA_VIPS vips REQUIRED)
set(PIXORRA_LOGO_SVG ${PIXORRA_PACKAGING_DIR}/${PIXORRA_APP_ID}.svg)
set(PIXORRA_ICON_DIR ${CMAKE_BINARY_DIR}/packaging/icons)
set(PIXORRA_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(PIXORRA_ICONS)
set(pixorra_icon_commands)
foreach(size ${PIXORRA_ICON_SIZES})
  list(APPEND PIXORRA_ICONS ${PIXORRA_ICON_DIR}/${size}x${size}.png)
  list(APPEND pixorra_icon_commands COMMAND ${PIXORRA_VIPS} thumbnail ${PIXORRA_LOGO_SVG}
       ${PIXORRA_ICON_DIR}/${size}x${size}.png ${size})
endforeach()
list(APPEND PIXORRA_ICONS ${PIXORRA_ICON_DIR}/128x128@2.png)
add_custom_command(
  OUTPUT ${PIXORRA_ICONS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PIXORRA_ICON_DIR}
  ${pixorra_icon_commands}
  COMMAND ${PIXORRA_VIPS} thumbnail ${PIXORRA_LOGO_SVG} ${PIXORRA_ICON_DIR}/128x128@2.png 256
  DEPENDS ${PIXORRA_LOGO_SVG}
  COMMENT "Rendering the package icons from the scalable logo"
  VERBATIM)
set(PIXORRA_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(PIXORRA_MANPAGE_GZ ${CMAKE_BINARY_DIR}/packaging/pixorra.1.gz)
foreach(pair "changelog;${PIXORRA_CHANGELOG_GZ}" "pixorra.1;${PIXORRA_MANPAGE_GZ}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(
    OUTPUT ${target}
    COMMAND sh -c "gzip -9n < '${PIXORRA_PACKAGING_DIR}/${source}' > '${target}'"
    DEPENDS ${PIXORRA_PACKAGING_DIR}/${source}
    VERBATIM)
endforeach()
add_custom_target(pixorra_package_files ALL DEPENDS ${PIXORRA_ICONS} ${PIXORRA_CHANGELOG_GZ} ${PIXORRA_MANPAGE_GZ})

install(TARGETS pixorra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PIXORRA_PACKAGING_DIR}/${PIXORRA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PIXORRA_PACKAGING_DIR}/${PIXORRA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(pixorra_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size ${PIXORRA_ICON_SIZES})
  install(FILES ${PIXORRA_ICON_DIR}/${size}x${size}.png DESTINATION ${pixorra_hicolor}/${size}x${size}/apps
          RENAME ${PIXORRA_APP_ID}.png)
endforeach()
install(FILES ${PIXORRA_ICON_DIR}/128x128@2.png DESTINATION ${pixorra_hicolor}/128x128@2/apps
        RENAME ${PIXORRA_APP_ID}.png)
install(FILES ${PIXORRA_LOGO_SVG} DESTINATION ${pixorra_hicolor}/scalable/apps)
install(FILES ${PIXORRA_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PIXORRA_PACKAGING_DIR}/copyright ${PIXORRA_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrava")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "premium desktop studio for X creators")
set(CPACK_PACKAGE_DESCRIPTION
    "Pixorra generates images and short videos with the xAI API, writes captions
and threads, keeps everything in a local vault, cuts, joins and captions
videos and brands images with ffmpeg, and posts to your X account.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PIXORRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ondrel.com/pixorra/guide")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries through dpkg-shlibdeps; what the program runs or loads by name here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, xdg-utils, gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-base, \
fonts-liberation2, fonts-dejavu-core, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
# secret-tool lists and removes the keyring items (see the README).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsecret-tools")
include(CPack)
