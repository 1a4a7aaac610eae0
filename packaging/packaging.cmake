# Installation on Linux desktops and the Debian package.
# `make install` (cmake --install, prefix /usr/local unless PREFIX says
# otherwise) and `make deb` (CPack, installed under /usr) share these rules.
include(GNUInstallDirs)

install(TARGETS ondira RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/ondira.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ondira.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ondira.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondira)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Ondira developers <ondira@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Send files and folders between computers on the local network")
set(CPACK_PACKAGE_DESCRIPTION
    "Ondira finds the other Ondira computers on the local network by multicast DNS and sends them files and folders over a channel encrypted for each connection; the receiving user accepts or refuses each batch.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The runtime libraries the binary links, as Debian names them (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
