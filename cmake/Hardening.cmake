# Debian's hardening flags (what dpkg-buildflags gives with hardening=+all):
# position-independent executables, read-only relocations bound at start-up,
# the stack protector and the checked variants of the C library's string and
# memory functions. Off in sanitizer and fuzzing builds, whose run-time
# checks take the place of these.
option(QUILLORA_HARDENING "Build with the hardening flags of Debian packages" ON)
if(QUILLORA_HARDENING AND NOT QUILLORA_SANITIZE AND NOT QUILLORA_FUZZ AND UNIX AND NOT APPLE)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # The checked functions need an optimised build.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
