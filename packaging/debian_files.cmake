# Runs inside cpack on the staged tree, before the .deb is made: the files
# Debian policy wants in a package and make install has no use for.
set(prefix "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(share "${prefix}/share")
set(page "${share}/man/man1/vaultrax.1")
set(doc "${share}/doc/vaultrax")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "no staged man page ${page}")
endif()

find_program(GZIP gzip REQUIRED)
function(gzip_in_place path)
  execute_process(COMMAND ${GZIP} -9nf "${path}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${path} failed")
  endif()
endfunction()

gzip_in_place("${page}")

# Debian keeps the programs of section games in /usr/games.
file(MAKE_DIRECTORY "${prefix}/games")
file(RENAME "${prefix}/bin/vaultrax" "${prefix}/games/vaultrax")
file(REMOVE_RECURSE "${prefix}/bin")

# The license lives in the copyright file (machine-readable format): the
# MIT text of LICENSE from its permission paragraph on, each line indented,
# an empty line written as " .".
file(READ "${CPACK_VAULTRAX_LICENSE}" license)
string(FIND "${license}" "Permission is hereby granted" body_start)
if(body_start LESS 0)
  message(FATAL_ERROR "${CPACK_VAULTRAX_LICENSE} holds no MIT permission text")
endif()
string(SUBSTRING "${license}" ${body_start} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vaultrax
Upstream-Contact: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}

Files: *
Copyright: 2026 The VAULTRAX authors
License: Expat
 ${license}
")
file(WRITE "${doc}/copyright" "${copyright}")
file(REMOVE "${doc}/LICENSE")

file(WRITE "${doc}/changelog"
"vaultrax (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}: Debian package, man page, --dry-run,
    one night at a time, interrupted nights undone.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  Thu, 24 Dec 2026 12:00:00 +0000
")
gzip_in_place("${doc}/changelog")
