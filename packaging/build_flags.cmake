# Hardened, path-independent builds. Included before any target is made.
#
# The sanitizer and fuzzer builds are left alone: their run-times do their
# own checking, and _FORTIFY_SOURCE's wrappers would hide accesses from them.
if(VAULTRAX_SANITIZE OR VAULTRAX_FUZZ)
  return()
endif()

# Debian's own list where dpkg-buildflags exists, so the package is built as
# Debian builds its packages; the same flags written out elsewhere.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(DPKG_BUILDFLAGS)
set(hardening_compile)
set(hardening_defines)
set(hardening_link)
if(DPKG_BUILDFLAGS)
  foreach(kind CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type chooses optimisation and debug information; the path
    # map below is one that does not depend on the directory cmake ran in.
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
    if(kind STREQUAL CXXFLAGS)
      set(hardening_compile ${flags})
    elseif(kind STREQUAL CPPFLAGS)
      foreach(flag ${flags})
        if(flag MATCHES "^-D_FORTIFY_SOURCE")
          list(APPEND hardening_defines ${flag})
        else()
          list(APPEND hardening_compile ${flag})
        endif()
      endforeach()
    else()
      set(hardening_link ${flags})
    endif()
  endforeach()
else()
  set(hardening_compile -fstack-protector-strong -Wformat -Werror=format-security)
  set(hardening_defines -D_FORTIFY_SOURCE=2)
  set(hardening_link LINKER:-z,relro LINKER:-z,now)
endif()

add_compile_options(${hardening_compile})
# glibc warns that fortification needs an optimiser, and -Werror makes that
# fatal: a Debug build goes without it.
foreach(define ${hardening_defines})
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${define}>)
endforeach()
add_link_options(${hardening_link})

# PIE, the compiler's default on Debian, asked for wherever the build runs;
# the libraries are only ever linked into programs, so -fPIE, not -fPIC.
add_compile_options(-fPIE)
add_link_options(-pie)

# Where the tree and the build happen to be leaves no trace in the objects,
# so the build ID, which hashes them, is the same from any checkout. Paths
# come out relative to the top of the tree, as in Debian's builds (gdb finds
# the sources when started there). The build directory comes second: when it
# lies inside the tree, GCC takes the last map that matches.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
