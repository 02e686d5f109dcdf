# Install rules (make install, GNU directory layout) and the Debian package
# (make package). The version comes from project() alone.
include(GNUInstallDirs)

configure_file(${CMAKE_SOURCE_DIR}/doc/vaultrax.1.in ${CMAKE_BINARY_DIR}/doc/vaultrax.1 @ONLY)

install(TARGETS vaultrax RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/doc/vaultrax.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/vaultrax.cron
              ${CMAKE_SOURCE_DIR}/examples/vaultrax.service
              ${CMAKE_SOURCE_DIR}/examples/vaultrax.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vaultrax)
set(CPACK_PACKAGE_VENDOR "The VAULTRAX authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "nightly Galactic Bank robbery for a BBS space-trading door game")
set(CPACK_PACKAGE_DESCRIPTION
"VAULTRAX is the nightly maintenance utility that stages a robbery of the
game's Galactic Bank. On a robbery day the first evil alien of the game may
rob every eligible player of a share of the bank balance; each victim gets two
in-game messages, the robber's credits grow and four lines of news tell
everybody. It edits the game's binary record files in place, changes only the
fields it owns, and reports each step on the console and in an optional
activity log.

It is meant to run unattended from cron or a systemd timer (examples in
/usr/share/doc/vaultrax/examples); --dry-run shows what a night would do
without writing anything.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The VAULTRAX authors <vaultrax@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian's own files (copyright, changelog, compressed man page) are made in
# the staging tree, so make install keeps the plain layout.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/debian_files.cmake)
set(CPACK_VAULTRAX_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
