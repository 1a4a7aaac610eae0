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
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ondira-receive.service DESTINATION lib/systemd/user COMPONENT core)

# Each package's own documentation folder, as Debian wants it: the
# machine-readable copyright, the Debian changelog compressed, a README; the
# core's also holds the headless protocol's reference.
set(ONDIRA_DEBIAN ${CMAKE_CURRENT_LIST_DIR}/debian)
file(STRINGS ${ONDIRA_DEBIAN}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^ondira \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with \"${changelog_top}\": "
                      "its newest entry must be version ${PROJECT_VERSION}, the project's")
endif()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${ONDIRA_DEBIAN}/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${ONDIRA_DEBIAN}/changelog VERBATIM)
add_custom_target(ondira_changelog DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
add_dependencies(ondira ondira_changelog)
foreach(component core desktop)
  set(package ondira)
  if(component STREQUAL "desktop")
    set(package ondira-desktop)
  endif()
  install(FILES ${ONDIRA_DEBIAN}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${ONDIRA_DEBIAN}/README.${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          RENAME README COMPONENT ${component})
endforeach()
install(FILES ${ONDIRA_DEBIAN}/ondira-desktop.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ondira-desktop COMPONENT desktop)
install(FILES ${CMAKE_SOURCE_DIR}/docs/headless.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ondira COMPONENT core)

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

# Stripped for the packages as Debian strips (dh_strip): the symbols, and the
# compiler's .comment and .note sections too. The install rules call the
# strip program CMAKE_STRIP names, at generation time.
set(ONDIRA_STRIP ${CMAKE_BINARY_DIR}/ondira-strip)
file(WRITE ${ONDIRA_STRIP}
     "#!/bin/sh\nexec '${CMAKE_STRIP}' --remove-section=.comment --remove-section=.note \"$@\"\n")
file(CHMOD ${ONDIRA_STRIP} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CMAKE_STRIP ${ONDIRA_STRIP})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ondira Maintainers <maintainers@ondira.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
# The receiving services' maintainer scripts (the standard systemd snippets:
# never enabled, reloaded and restarted on upgrade, stopped on removal).
set(CPACK_DEBIAN_CORE_PACKAGE_CONTROL_EXTRA ${ONDIRA_DEBIAN}/postinst ${ONDIRA_DEBIAN}/prerm ${ONDIRA_DEBIAN}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL core desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CORE_PACKAGE_NAME ondira)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ondira-desktop)
# The window starts the entry's core: same version, or the two disagree.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Wrapped by hand under 80 columns; an empty line is a new paragraph.
string(CONCAT CPACK_COMPONENT_CORE_DESCRIPTION
    "Send files and folders between computers on the local network\n"
    "Ondira finds the other Ondira computers on the local network by multicast\n"
    "DNS and sends them files and folders over a channel encrypted for each\n"
    "connection; the receiving user accepts or refuses each batch.\n"
    "\n"
    "This package is the program without a window: the commands ondira send,\n"
    "receive, list, pair and trusted, the core driven by JSON lines (ondira\n"
    "--headless), and receiving services for servers and for desktop users\n"
    "(not enabled on install).")
string(CONCAT CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "Send files and folders between computers on the local network (window)\n"
    "The Ondira window for desktops: the devices found on the local network,\n"
    "files and folders sent by drag and drop or chosen in a dialog, and each\n"
    "incoming batch to accept or refuse.")
# The runtime libraries each package's binary links, as Debian names them
# (dpkg-shlibdeps): only the window's bring WebKitGTK.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
cpack_add_component(core DISPLAY_NAME "Ondira")
cpack_add_component(desktop DISPLAY_NAME "Ondira window" DEPENDS core)
