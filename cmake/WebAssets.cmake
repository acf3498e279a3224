# The web UI is built by Vite into the build tree, packed into one brotli blob
# with a sorted index, and linked into the executable with .incbin. Any change
# under ui/ (tests aside) rebuilds the blob and the object that embeds it.

find_program(PLUMWEFT_NPX npx REQUIRED)

function(plumweft_web_assets target)
  set(ui_dir "${CMAKE_SOURCE_DIR}/ui")
  set(dist "${CMAKE_BINARY_DIR}/ui-dist")
  set(gen "${CMAKE_BINARY_DIR}/generated")
  file(GLOB_RECURSE ui_inputs CONFIGURE_DEPENDS
    "${ui_dir}/src/*" "${ui_dir}/public/*" "${ui_dir}/scripts/*")
  list(FILTER ui_inputs EXCLUDE REGEX "(\\.test\\.tsx?$|/src/frame/fonts\\.css$)")
  list(APPEND ui_inputs "${ui_dir}/index.html" "${ui_dir}/package.json" "${ui_dir}/package-lock.json"
    "${ui_dir}/vite.config.ts" "${ui_dir}/tsconfig.json")
  set(vite_mode production)
  if(PLUMWEFT_DEV_SERVER)
    set(vite_mode development)
  endif()

  add_custom_command(
    OUTPUT "${dist}/index.html"
    COMMAND "${PLUMWEFT_NPX}" --no-install vite build --logLevel warn --mode ${vite_mode}
            --outDir "${dist}" --emptyOutDir
    WORKING_DIRECTORY "${ui_dir}"
    DEPENDS ${ui_inputs}
    COMMENT "Building the web UI"
    VERBATIM)

  add_executable(pack_web_assets "${CMAKE_SOURCE_DIR}/cmake/pack_web_assets.cpp"
    "${CMAKE_SOURCE_DIR}/src/web_assets/web_asset_types.cpp")
  target_include_directories(pack_web_assets PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(pack_web_assets PRIVATE PkgConfig::BROTLI)
  plumweft_warnings(pack_web_assets)

  plumweft_pack_web_table(${target} web_assets FOLDERS "${dist}" DEPENDS "${dist}/index.html")
  target_compile_definitions(${target} PUBLIC PLUMWEFT_UI_DIST_DIR="${dist}")
endfunction()

# Packs built folders into one table linked into `target`: the blob
# generated/<name>.bin under the symbol pw_<name>_blob and the index
# generated/<name>_index.inc. Keys are paths from each folder's root.
function(plumweft_pack_web_table target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FOLDERS;DEPENDS")
  set(gen "${CMAKE_BINARY_DIR}/generated")
  add_custom_command(
    OUTPUT "${gen}/${name}.bin" "${gen}/${name}_index.inc"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${gen}"
    COMMAND pack_web_assets ${arg_FOLDERS} "${gen}/${name}.bin" "${gen}/${name}_index.inc"
    DEPENDS ${arg_DEPENDS} pack_web_assets
    COMMENT "Packing ${name} into an embedded table"
    VERBATIM)

  set(PW_BLOB_SYMBOL "pw_${name}_blob")
  set(PW_BLOB_FILE "${gen}/${name}.bin")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/web_assets_blob.S.in" "${gen}/${name}_blob.S" @ONLY)
  set_source_files_properties("${gen}/${name}_blob.S" PROPERTIES OBJECT_DEPENDS "${gen}/${name}.bin")
  target_sources(${target} PRIVATE "${gen}/${name}_blob.S" "${gen}/${name}_index.inc")
  target_include_directories(${target} PRIVATE "${gen}")
endfunction()

# The test-only pages of ui/harness/, built into ui-harness/harness/ so that
# their keys begin with "/harness/", packed together with the UI into a table
# for `target` alone (the desktop test host); the product's table never holds them.
function(plumweft_web_harness_assets target)
  set(ui_dir "${CMAKE_SOURCE_DIR}/ui")
  set(dist "${CMAKE_BINARY_DIR}/ui-dist")
  set(harness "${CMAKE_BINARY_DIR}/ui-harness")
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${ui_dir}/harness/*" "${ui_dir}/src/*")
  list(FILTER inputs EXCLUDE REGEX "(\\.test\\.tsx?$|/src/frame/fonts\\.css$)")
  add_custom_command(
    OUTPUT "${harness}/harness/index.html"
    COMMAND "${PLUMWEFT_NPX}" --no-install vite build --config harness/vite.config.ts --logLevel warn
            --outDir "${harness}/harness" --emptyOutDir
    WORKING_DIRECTORY "${ui_dir}"
    DEPENDS ${inputs} "${dist}/index.html"
    COMMENT "Building the web UI's test pages"
    VERBATIM)
  plumweft_pack_web_table(${target} test_host_web_assets FOLDERS "${dist}" "${harness}"
    DEPENDS "${dist}/index.html" "${harness}/harness/index.html")
endfunction()
