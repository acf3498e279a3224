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

  add_custom_command(
    OUTPUT "${gen}/web_assets.bin" "${gen}/web_assets_index.inc"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${gen}"
    COMMAND pack_web_assets "${dist}" "${gen}/web_assets.bin" "${gen}/web_assets_index.inc"
    DEPENDS "${dist}/index.html" pack_web_assets
    COMMENT "Packing the web UI into the embedded table"
    VERBATIM)

  configure_file("${CMAKE_SOURCE_DIR}/cmake/web_assets_blob.S.in" "${gen}/web_assets_blob.S" @ONLY)
  set_source_files_properties("${gen}/web_assets_blob.S" PROPERTIES OBJECT_DEPENDS "${gen}/web_assets.bin")

  target_sources(${target} PRIVATE "${gen}/web_assets_blob.S" "${gen}/web_assets_index.inc")
  target_include_directories(${target} PRIVATE "${gen}")
  target_compile_definitions(${target} PUBLIC PLUMWEFT_UI_DIST_DIR="${dist}")
endfunction()
