# Unity builds: each target's sources compiled a batch at a time, so the heavy
# shared headers (JSON, gtest, the standard library) are parsed once a batch
# instead of once a file. On two cores this is most of the build's wall time.
# Sanitizers and warnings stay as they are; PLUMWEFT_UNITY_BUILD=OFF gives the
# one-file-per-unit build back (to check a file compiles on its own).
option(PLUMWEFT_UNITY_BUILD "Compile each target's sources in batches" ON)
set(PLUMWEFT_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")

if(PLUMWEFT_UNITY_BUILD AND NOT PLUMWEFT_FUZZ)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${PLUMWEFT_UNITY_BATCH_SIZE})
endif()

# Files whose file-local names (anonymous namespace, static, namespace alias)
# repeat a name of another file in the same target: together in one batch they
# would not compile, so each is compiled on its own. A new file that fails with
# "redefinition of" in a unity batch belongs here, or gets a distinct name.
set(PLUMWEFT_UNITY_SOLO_FILES
  service/auth_page.cpp
  service/cloud_records.cpp
  service/live_rooms.cpp
  service/live_test_control.cpp
  service/routes_account.cpp
  service/routes_live.cpp
  service/routes_shared.cpp
  service/shared_canvases.cpp
  service/routes_web_auth.cpp
  service/store.cpp
  service/test_control.cpp
  src/assets/canvas_package_test.cpp
  src/assets/media_files.cpp
  src/assets/media_files_test.cpp
  src/assets/original_commands.cpp
  src/assets/original_commands_test.cpp
  src/assets/original_export.cpp
  src/assets/package_commands.cpp
  src/assets/zip_writer.cpp
  src/commands/command_table.cpp
  src/cloud/auth_status_test.cpp
  src/cloud/browser_sign_in.cpp
  src/cloud/browser_sign_in_test.cpp
  src/cloud/credential_store_test.cpp
  src/cloud/outbox/cloud_workspace_test.cpp
  src/cloud/outbox/outbox_database.cpp
  src/cloud/outbox/outbox_listing.cpp
  src/cloud/outbox/outbox_transitions_test.cpp
  src/remote/remote_image_test.cpp
  src/storage/workspace_recovery.cpp
  src/storage/workspace_storage.cpp
  tests/cloud_contract/account_test.cpp
  tests/cloud_contract/assets_test.cpp
  tests/cloud_contract/load_test.cpp
  tests/cloud_contract/service_test.cpp
  tests/cloud_contract/web_auth_test.cpp
  tests/cloud_sign_in/cloud_api_flows_test.cpp
  # Alone because in a batch GCC warns of their anonymous-namespace types and
  # names (-Wsubobject-linkage, -Wshadow) as if they came from a header.
  service/http_listener.cpp
  src/host/navigation_test.cpp
  # Alone because Xlib's macros (None, FocusIn, Success) would rename
  # enumerators of the files batched after it.
  src/host/gtk/collector_window_x11.cpp
  # Alone so that only the programs that serve the embedded UI pull it in: the
  # service's own tests link no UI.
  service/server.cpp
  service/web_edition.cpp
)

# Source file properties belong to the folder whose CMakeLists.txt makes the
# target: the nearest one above each file.
function(plumweft_unity_solo_files)
  # Without batches there is nothing to keep apart, and some configurations
  # (fuzzing) leave out the folders a listed file lives in.
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  foreach(file IN LISTS PLUMWEFT_UNITY_SOLO_FILES)
    set(path "${CMAKE_SOURCE_DIR}/${file}")
    get_filename_component(dir "${path}" DIRECTORY)
    while(NOT EXISTS "${dir}/CMakeLists.txt")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
    set_source_files_properties("${path}" DIRECTORY "${dir}"
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
