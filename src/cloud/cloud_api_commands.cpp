/*
 * Binds three command names to their task functions and turns the dispatcher's arguments into what
 * those functions take. The work and its checks happen in the functions called; a failure there
 * passes through TRY to the dispatcher.
 */
#include "cloud/cloud_api_commands.h"

#include <simdjson.h>

#include "cloud/canvas_catalog.h"
#include "cloud/cloud_api_request.h"
#include "cloud/feedback.h"

namespace pw {

void add_cloud_api_commands(Dispatcher& dispatcher) {
    dispatcher.add_task("cloud_api_request", [](TaskContext& task) -> Result<CommandOutput> {
        // Declared outside the branch because call keeps a pointer to it, which must hold until
        // cloud_api_request returns.
        simdjson::dom::element body_element;
        ApiCall call;
        // The table makes the generation required, so the reader has set it.
        call.expected_generation = *task.args.generation;
        call.method = task.args.text("method");
        call.path = task.args.text("path");
        // A body found in the request text is passed on in place, without building a Json tree.
        if (const JsonMember* member = task.args.json_member("body")) {
            body_element = member->body->root_member(member->position);
            call.body_in_place = &body_element;
            call.body_bytes = member->body->text_size();
        } else {
            const Json* body = task.args.optional_json("body");
            // An explicit null counts as no body, as body_of treats the in-place form.
            call.body = body != nullptr && !body->is_null() ? body : nullptr;
        }
        call.revision = task.args.optional_text("revision");
        return TRY(cloud_api_request(*task.cloud, call));
    });
    dispatcher.add_task("cloud_feedback", [](TaskContext& task) -> Result<CommandOutput> {
        TRY(run_cloud_feedback_task(*task.cloud, task.args.json("feedback")));
        return Json(nullptr);
    });
    dispatcher.add_task("cloud_inactive_canvas_catalog", [](TaskContext& task) -> Result<CommandOutput> {
        return TRY(run_inactive_catalog_task(*task.cloud, task.app, *task.args.generation));
    });
}

}  // namespace pw
