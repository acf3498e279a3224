/*
 * Registers four transfer commands on the dispatcher. Each handler unpacks its arguments from the
 * task, passes them with the task's cloud context and expected generation to one transfer
 * function, and returns early through TRY when that function fails.
 */
#include "cloud/asset_commands.h"

#include "cloud/asset_download.h"
#include "cloud/asset_upload.h"

#include "assets/picture_versions.h"

namespace pw {

void add_asset_commands(Dispatcher& dispatcher, AssetCommandOptions options) {
    // The table makes expectedGeneration required, so the reader has set it.
    dispatcher.add_task("cloud_asset_info", [](TaskContext& task) -> Result<CommandOutput> {
        return TRY(cloud_asset_info(*task.cloud, *task.args.generation, task.args.text("assetId"),
                                    task.args.text("source")));
    });
    dispatcher.add_task("cloud_asset_upload_part", [](TaskContext& task) -> Result<CommandOutput> {
        const UploadPartCall call{task.args.text("assetId"), task.args.text("source"), task.args.text("uploadId"),
                                  task.args.uint32("partNumber"), task.args.text("sha256")};
        return TRY(cloud_asset_upload_part(*task.cloud, *task.args.generation, call));
    });
    // Stays an empty std::function when there is no queue; cloud_asset_download tests it before
    // each call.
    DownloadedAssetHook downloaded;
    if (options.versions) {
        // The shared_ptr is captured by value, so the queue lives as long as the registered
        // handler, which outlasts both `options` and this call. The id is copied out of its view
        // for the queue.
        downloaded = [versions = options.versions](const std::filesystem::path& folder, std::string_view id) {
            versions->add(folder, std::string(id));
        };
    }
    dispatcher.add_task("cloud_asset_download", [downloaded](TaskContext& task) -> Result<CommandOutput> {
        return TRY(cloud_asset_download(*task.cloud, *task.args.generation, task.args.text("localAssetId"),
                                        task.args.text("assetId"), downloaded));
    });
    dispatcher.add_task("cloud_copy_asset_to_device", [](TaskContext& task) -> Result<CommandOutput> {
        return Json(TRY(cloud_copy_asset_to_device(*task.cloud, *task.args.generation, task.args.text("assetId"))));
    });
}

}  // namespace pw
