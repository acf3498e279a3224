# Build-time levers that change no compiled code: a compiler cache when one is
# installed (developers' repeated builds; CI starts clean) and the mold linker,
# which links the sanitizer-instrumented test executables several times faster
# than GNU ld.
find_program(PLUMWEFT_CCACHE ccache)
if(PLUMWEFT_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${PLUMWEFT_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${PLUMWEFT_CCACHE}")
endif()

find_program(PLUMWEFT_MOLD mold)
if(PLUMWEFT_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-fuse-ld=mold)
endif()
