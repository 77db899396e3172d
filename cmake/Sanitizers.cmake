# TEMBRA_SANITIZE=address,undefined or TEMBRA_SANITIZE=thread instruments every target.
if(TEMBRA_SANITIZE)
  set(_san "-fsanitize=${TEMBRA_SANITIZE}")
  add_compile_options(${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(${_san})
endif()
