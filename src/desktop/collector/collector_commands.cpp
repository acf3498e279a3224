/*
 * Registers the collector's commands and turns each method's Result into a command answer.
 * Arguments are read by name, handed to the one shared Collector, and the outcome goes through a
 * converter that keeps an error as it is and wraps a success as JSON null or a boolean.
 */
#include "desktop/collector/collector_commands.h"

#include <utility>

namespace pw {
namespace {

Result<CommandOutput> null_output(Result<void> done) {
    if (!done) return fail(done.error());
    return CommandOutput(Json(nullptr));
}

Result<CommandOutput> bool_output(Result<bool> answer) {
    if (!answer) return fail(answer.error());
    return CommandOutput(Json(*answer));
}

}  // namespace

// Each handler holds its own shared_ptr copy, so the collector lives at least as long as its
// handlers.
void add_collector_commands(Dispatcher& dispatcher, std::shared_ptr<Collector> collector) {
    // Added as a task, like drag and menu, because the method waits for the main loop; run on that
    // loop it would wait for itself.
    dispatcher.add_task("desktop_collector", [collector](TaskContext& task) -> Result<CommandOutput> {
        return null_output(collector->set_enabled(task.args.boolean("enabled"), task.args.text("canvasName")));
    });
    dispatcher.add_inline("desktop_collector_expand", [collector](const InlineCall& call) -> Result<CommandOutput> {
        return bool_output(collector->expand(call.args.boolean("expanded"), call.args.optional_number("width")));
    });
    dispatcher.add_inline("desktop_collector_refresh", [collector](const InlineCall& call) -> Result<CommandOutput> {
        return null_output(collector->refresh(call.args.optional_bool("settled")));
    });
    dispatcher.add_inline("desktop_collector_settled", [collector](const InlineCall& call) -> Result<CommandOutput> {
        return null_output(collector->set_settled(call.args.boolean("settled")));
    });
    dispatcher.add_task("desktop_collector_drag",
                        [collector](TaskContext&) -> Result<CommandOutput> { return bool_output(collector->drag()); });
    // The labels fill CollectorMenuLabels by position, so their order must stay open, settings,
    // hide, quit.
    dispatcher.add_task("desktop_collector_menu", [collector](TaskContext& task) -> Result<CommandOutput> {
        return null_output(collector->show_menu(CollectorMenuLabels{task.args.text("openLabel"),
                                                                    task.args.text("settingsLabel"),
                                                                    task.args.text("hideLabel"),
                                                                    task.args.text("quitLabel")}));
    });
}

}  // namespace pw
