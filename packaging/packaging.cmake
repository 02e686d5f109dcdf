# Install rules (make install, GNU directory layout) and the Debian package
# (make package). The version comes from project() alone.
include(GNUInstallDirs)

# Debian keeps the programs of section games in /usr/games, and make install
# does the same under its prefix. GNUInstallDirs knows no such directory.
set(VAULTRAX_INSTALL_GAMESDIR games CACHE PATH "Programs of section games, below the prefix (games)")

# The installed page: the version filled in, the comments only the source
# needs (those starting .\"#) left out.
set(man_source ${CMAKE_SOURCE_DIR}/doc/vaultrax.6.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_source})
file(READ ${man_source} man_page)
string(REGEX REPLACE "\n\\.\\\\\"#[^\n]*" "" man_page "\n${man_page}")
string(SUBSTRING "${man_page}" 1 -1 man_page)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/doc/vaultrax.6 CONTENT "${man_page}" @ONLY)

# Directories made by the install get one mode whatever the umask, so the
# package's tree is the same on every machine.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS vaultrax RUNTIME DESTINATION ${VAULTRAX_INSTALL_GAMESDIR})
install(FILES ${CMAKE_BINARY_DIR}/doc/vaultrax.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/vaultrax.cron
              ${CMAKE_SOURCE_DIR}/examples/vaultrax.logrotate
              ${CMAKE_SOURCE_DIR}/examples/example.opt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# Copied before use, as nothing under /usr/share/doc may be needed to run.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/vaultrax-door DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# Where bash-completion looks below the prefix (XDG_DATA_DIRS).
install(FILES ${CMAKE_SOURCE_DIR}/completion/vaultrax
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)


# The time the package's files, its changelog entry and its archives carry:
# SOURCE_DATE_EPOCH when set, else the last commit's, else (a tree without
# git) the top CMakeLists.txt's, so that two builds of one source agree.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  find_program(GIT_EXECUTABLE git)
  mark_as_advanced(GIT_EXECUTABLE)
  set(source_date_epoch "")
  if(GIT_EXECUTABLE)
    # Only the tree's own repository: an unpacked source inside another
    # one takes its files' time.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND EXISTS "${top}")
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${CMAKE_SOURCE_DIR}" here)
    endif()
    if(rc EQUAL 0 AND top STREQUAL here)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                      OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT source_date_epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP ${CMAKE_SOURCE_DIR}/CMakeLists.txt source_date_epoch "%s" UTC)
  endif()
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is no number of seconds: '${source_date_epoch}'")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vaultrax)
set(CPACK_PACKAGE_VENDOR "The VAULTRAX authors")
# A version of its own: this build links the C++ run-time statically, the
# Debian source package's (make deb) links it shared, and apt must never
# take two different packages for one. "+static" sorts after the release,
# as a local rebuild does.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}+static)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION}+static)
set(CPACK_VAULTRAX_RELEASE ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped in the staging tree, as Debian strips (debian_files.cmake).
set(CPACK_STRIP_FILES OFF)
set(CPACK_VAULTRAX_STRIP ${CMAKE_STRIP})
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
# The same maintainer and homepage as debian/control (a test compares them).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VAULTRAX developers <devel@vaultrax.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vaultrax.org/")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A failed night's report goes by mail where a sendmail is installed.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "default-mta | mail-transport-agent")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian's own files (copyright, changelog, compressed man page) are made in
# the staging tree, so make install keeps the plain layout.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/debian_files.cmake)
set(CPACK_VAULTRAX_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_VAULTRAX_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# /etc/vaultrax and its example option file, a conffile, as in the Debian
# source package; make install leaves /etc alone.
set(CPACK_VAULTRAX_EXAMPLE_OPTIONS ${CMAKE_SOURCE_DIR}/examples/example.opt)
# The maintainer scripts are debian/'s, #DEBHELPER# taken out as dh takes it
# out (it has nothing to put there for template units): the two packages'
# scripts are the same.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles)
foreach(script postinst prerm postrm)
  set(script_source ${CMAKE_SOURCE_DIR}/packaging/maintainer/${script})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script_source})
  file(READ ${script_source} text)
  string(REPLACE "#DEBHELPER#" "" text "${text}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/${script} CONTENT "${text}" @ONLY)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_VAULTRAX_SOURCE_DATE_EPOCH ${source_date_epoch})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack_project.cmake)
include(CPack)
