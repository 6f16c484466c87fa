# Warnings as errors in the developers' and CI's builds (scripts/build.sh,
# scripts/fuzz.sh), so that the build stays free of them. Off by default: the
# start command's build must not stop on a warning that a newer compiler adds.
option(PIXORRA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
if(PIXORRA_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
