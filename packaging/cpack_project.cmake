# Read by cpack before it builds the package: the time configure chose is
# the one cpack stamps the archives with, unless the caller sets another.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_VAULTRAX_SOURCE_DATE_EPOCH})
endif()
