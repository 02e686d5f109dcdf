# Runs inside cpack on the staged tree, before the .deb is made: the files
# Debian policy wants in a package and make install has no use for.
set(prefix "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(share "${prefix}/share")
set(page "${share}/man/man6/vaultrax.6")
set(program "${prefix}/games/vaultrax")
set(doc "${share}/doc/vaultrax")
foreach(staged "${page}" "${program}")
  if(NOT EXISTS "${staged}")
    message(FATAL_ERROR "nothing staged at ${staged}")
  endif()
endforeach()

find_program(GZIP gzip REQUIRED)
function(gzip_in_place path)
  execute_process(COMMAND ${GZIP} -9nf "${path}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${path} failed")
  endif()
endfunction()

gzip_in_place("${page}")

# Stripped as dh_strip strips a program: the symbols and the .comment and
# .note sections go, the build ID stays.
execute_process(COMMAND ${CPACK_VAULTRAX_STRIP} --remove-section=.comment --remove-section=.note
                        "${program}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "strip ${program} failed")
endif()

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

# The project's history (debian/changelog), under an entry of this build's
# own version, dated at the package's time (string(TIMESTAMP) reads
# SOURCE_DATE_EPOCH, set by cpack_project.cmake).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(READ "${CPACK_VAULTRAX_SOURCE_DIR}/debian/changelog" history)
file(WRITE "${doc}/changelog"
"vaultrax (${CPACK_DEBIAN_PACKAGE_VERSION}) unstable; urgency=medium

  * make package's build of ${CPACK_VAULTRAX_RELEASE}: the C++ run-time linked into the
    program, which starts quicker (the Debian source package links it
    shared, as Debian does).

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}

${history}")
gzip_in_place("${doc}/changelog")

set(etc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/vaultrax")
file(MAKE_DIRECTORY "${etc}")
file(COPY_FILE "${CPACK_VAULTRAX_EXAMPLE_OPTIONS}" "${etc}/example.opt")
file(CHMOD "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc" "${etc}"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${etc}/example.opt" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# file(WRITE) follows the umask; the package's modes must not.
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(ROOT "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(SOURCE "${CPACK_VAULTRAX_SOURCE_DIR}")
include("${CPACK_VAULTRAX_SOURCE_DIR}/packaging/systemd_files.cmake")
