# The systemd units of a game's night, its recovery and the report of a
# failure, their sandbox and their helpers, staged below ROOT as both
# packages install them: the units in /lib/systemd/system (where Debian 12's
# systemd and dh_installsystemd look; /usr/lib/systemd/system on a merged
# /usr), the helpers in /usr/libexec/vaultrax, which the units name. make
# install leaves them out: under another prefix the units would start a
# program that is not there.
# usage: cmake -DROOT=DIR -DSOURCE=TREE -P packaging/systemd_files.cmake
# (debian/rules), or included by debian_files.cmake with both set.
foreach(variable ROOT SOURCE)
  if(NOT ${variable})
    message(FATAL_ERROR "systemd_files.cmake: ${variable} is not set")
  endif()
endforeach()
set(unitdir "${ROOT}/lib/systemd/system")
set(helpers "${ROOT}/usr/libexec/vaultrax")
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(runnable OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# file(COPY), not file(INSTALL): cpack's DESTDIR is already in ROOT. Each
# directory gets one mode whatever the umask.
set(directories "${ROOT}/lib" "${ROOT}/lib/systemd" "${unitdir}" "${unitdir}/vaultrax@.service.d"
    "${unitdir}/vaultrax-recover@.service.d" "${ROOT}/usr/libexec" "${helpers}")
file(MAKE_DIRECTORY ${directories})
file(CHMOD ${directories} PERMISSIONS ${runnable})
file(COPY "${SOURCE}/systemd/vaultrax@.service" "${SOURCE}/systemd/vaultrax@.timer"
          "${SOURCE}/systemd/vaultrax-recover@.service" "${SOURCE}/systemd/vaultrax-notify@.service"
     DESTINATION "${unitdir}" FILE_PERMISSIONS ${readable})
foreach(sandboxed vaultrax@ vaultrax-recover@)
  file(COPY "${SOURCE}/systemd/sandbox.conf" DESTINATION "${unitdir}/${sandboxed}.service.d"
       FILE_PERMISSIONS ${readable})
endforeach()
file(COPY "${SOURCE}/systemd/check-options" "${SOURCE}/systemd/notify" DESTINATION "${helpers}"
     FILE_PERMISSIONS ${runnable})
