#include "remote/remote_commands.h"

#include <exception>

#include "core/base64.h"
#include "remote/remote_image.h"
#include "remote/web_page.h"

namespace pw {
namespace {

using Options = std::shared_ptr<const RemoteCommandOptions>;

// The download runs under no scope: a workspace switch meanwhile fails the
// scope taken after it, and nothing is stored.
TaskHandler import_remote_image_handler(Options options) {
    return [options](TaskContext& task) -> Result<CommandOutput> {
        Result<DownloadedImage> downloaded = fail(std::string(remote_image_message::kTaskLost));
        try {
            downloaded = download_remote_image(task.args.text("url"), options->policy);
        } catch (const std::exception&) {
            return fail(std::string(remote_image_message::kTaskLost));
        }
        const DownloadedImage image = TRY(std::move(downloaded));
        const CapturedScope captured = TRY(capture_workspace_scope(task.app, task.args.generation));
        const auto folder = TRY(resolve_media_folder(task.app, captured.scope, options->account_media_folder));
        return run_store_bytes_task(captured, folder, image.name, image.bytes, options->io);
    };
}

TaskHandler fetch_web_page_handler(Options options) {
    return [options](TaskContext& task) -> Result<CommandOutput> {
        const WebPageBody page = TRY(fetch_web_page_body(task.args.text("url"), options->policy));
        // Written piece by piece into one buffer sized up front: a 2 MiB page
        // costs the value model tens of milliseconds to copy and escape, and
        // every regrowth of the answer another copy of it and fresh pages.
        std::string answer;
        answer.reserve(page.html.size() + page.html.size() / 8 + page.url.size() + 4 * (page.raw.size() / 3) + 128);
        answer += "{\"html\":";
        append_json_string(answer, page.html);
        answer += ",\"url\":";
        append_json_string(answer, page.url);
        // The base64 alphabet needs no escape.
        answer += ",\"rawBase64\":\"";
        append_base64(answer, page.raw);
        answer += '"';
        if (page.charset) {
            answer += ",\"charset\":";
            append_json_string(answer, *page.charset);
        }
        answer += "}";
        return JsonText{std::move(answer)};
    };
}

TaskHandler fetch_update_page_handler(Options options) {
    return [options](TaskContext&) -> Result<CommandOutput> {
        const WebPageBody page = TRY(fetch_web_page_body(options->update_page_url, options->policy));
        return Json{{"html", page.html}, {"url", page.url}, {"platform", std::string(kUpdatePlatform)}};
    };
}

}  // namespace

void add_remote_commands(Dispatcher& dispatcher, RemoteCommandOptions options) {
    auto shared = std::make_shared<const RemoteCommandOptions>(std::move(options));
    dispatcher.add_task("import_remote_image", import_remote_image_handler(shared));
    dispatcher.add_task("fetch_web_page", fetch_web_page_handler(shared));
    dispatcher.add_task("fetch_update_page", fetch_update_page_handler(shared));
}

}  // namespace pw
