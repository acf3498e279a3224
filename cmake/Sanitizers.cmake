# PLUMWEFT_SANITIZE is a comma list handed to -fsanitize (the asan preset sets
# "address,undefined"; the fuzz preset adds libFuzzer's instrumentation).
set(PLUMWEFT_SANITIZE "" CACHE STRING "Sanitizers for every target")
if(PLUMWEFT_SANITIZE)
  add_compile_options(-fsanitize=${PLUMWEFT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PLUMWEFT_SANITIZE})
endif()

# plumweft_keep_loaded_modules(<target>): in sanitized builds, modules the target
# loads stay loaded to the end (see sanitizer_keep_modules.cpp).
function(plumweft_keep_loaded_modules target)
  if(NOT PLUMWEFT_SANITIZE)
    return()
  endif()
  set(shim "${CMAKE_SOURCE_DIR}/cmake/sanitizer_keep_modules.cpp")
  target_sources(${target} PRIVATE "${shim}")
  set_source_files_properties("${shim}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # The libraries that call dlclose are loaded at run time: the definition has
  # to be in the program's dynamic symbols to take their calls.
  target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=dlclose)
endfunction()
