# Installation on Linux and the Debian packages. `make install` (cmake
# --install, prefix /usr/local unless PREFIX says otherwise) and `make deb`
# (CPack, installed under /usr) share these rules. Two components, one
# package each: "core" (package ondira: the entry, headless and command line,
# man page, receiving service) needs no desktop library; "desktop" (package
# ondira-desktop: the window, its desktop entry and icons) adds WebKitGTK.
include(GNUInstallDirs)

install(TARGETS ondira RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT core)
# Under the prefix, not the multiarch library folder: systemd looks in
# /usr/lib/systemd/system and /usr/local/lib/systemd/system.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ondira-receive@.service DESTINATION lib/systemd/system COMPONENT core)

# The man page (generated from the help texts, checked by a test), compressed
# as Debian wants it.
set(ONDIRA_MAN_PAGE ${CMAKE_SOURCE_DIR}/docs/ondira.1)
if(EXISTS ${ONDIRA_MAN_PAGE})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/ondira.1.gz
    COMMAND gzip -9nc ${ONDIRA_MAN_PAGE} > ${CMAKE_BINARY_DIR}/ondira.1.gz
    DEPENDS ${ONDIRA_MAN_PAGE} VERBATIM)
  add_custom_target(ondira_man_page DEPENDS ${CMAKE_BINARY_DIR}/ondira.1.gz)
  add_dependencies(ondira ondira_man_page)
  install(FILES ${CMAKE_BINARY_DIR}/ondira.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT core)
endif()

install(TARGETS ondira-window RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ondira COMPONENT desktop)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ondira.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT desktop)
foreach(size 32 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ondira.png COMPONENT desktop)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondira)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Ondira developers <ondira@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL core desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CORE_PACKAGE_NAME ondira)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ondira-desktop)
# The window starts the entry's core: same version, or the two disagree.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
string(CONCAT CPACK_COMPONENT_CORE_DESCRIPTION
    "Send files and folders between computers on the local network\n"
    "Ondira finds the other Ondira computers on the local network by multicast DNS and sends them files and "
    "folders over a channel encrypted for each connection; the receiving user accepts or refuses each batch.\n"
    "This package is the program without a window: the commands ondira send, receive and list, the core "
    "driven by JSON lines (ondira --headless), and a receiving service for servers (not enabled on install).")
string(CONCAT CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "Send files and folders between computers on the local network (window)\n"
    "The Ondira window for desktops: the devices found on the local network, files and folders sent by drag "
    "and drop or chosen in a dialog, and each incoming batch to accept or refuse.")
# The runtime libraries each package's binary links, as Debian names them
# (dpkg-shlibdeps): only the window's bring WebKitGTK.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
cpack_add_component(core DISPLAY_NAME "Ondira")
cpack_add_component(desktop DISPLAY_NAME "Ondira window" DEPENDS core)
