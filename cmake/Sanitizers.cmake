# PLUMWEFT_SANITIZE is a comma list handed to -fsanitize (the asan preset sets
# "address,undefined"; the fuzz preset adds libFuzzer's instrumentation).
set(PLUMWEFT_SANITIZE "" CACHE STRING "Sanitizers for every target")
if(PLUMWEFT_SANITIZE)
  add_compile_options(-fsanitize=${PLUMWEFT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PLUMWEFT_SANITIZE})
endif()
