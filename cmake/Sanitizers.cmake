# QUILLORA_SANITIZE=address,undefined or =thread builds everything with those
# sanitizers; CI runs the unit tests once more in such builds.
set(QUILLORA_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(QUILLORA_SANITIZE)
  add_compile_options(-fsanitize=${QUILLORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUILLORA_SANITIZE})
endif()
