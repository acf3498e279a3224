// What a page may ask of the host beyond the program's commands: window
// actions and queries, events to other windows, dialogs, the clipboard, the
// opener, restart and the window state. The permission table has already
// admitted the call when it gets here.

#include <gio/gio.h>

#include "host/file_filter.h"
#include "host/gtk/gtk_host_internal.h"
#include "host/ipc_protocol.h"
#include "host/permissions.h"

namespace pw {
namespace {

// An empty, malformed or non-object body becomes an empty object instead of an error. Operations
// without arguments still run, and those that need one answer with the text from missing().
Json args_of(const BridgeRequest& request) {
    if (request.body.empty()) return Json::object();
    auto parsed = parse_json(request.body);
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

// A key that is absent and a key holding another type both give nothing, so callers report them
// alike. An empty string counts as present.
std::optional<std::string> text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// True only for the JSON literal true; an absent key, the number 1 or the text "true" all read as
// false.
bool bool_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// For example, op window.set_title with key value gives "invalid args `value` for command
// `window.set_title`: command window.set_title missing required key value". Callers also use it
// for a value of the wrong type.
std::string missing(const std::string& op, const char* key) {
    return "invalid args `" + std::string(key) + "` for command `" + op + "`: command " + op +
           " missing required key " + key;
}

// Uses up the one answer the call is allowed, so a branch must return after it. Operations with
// nothing to report pass nullptr, which the page receives as JSON null.
void answer_json(BridgeRespond& respond, const Json& value) { respond(json_reply(to_json_text(value))); }

// A GtkWindow has no GdkWindow until it is realized. Zero flags then read as neither maximized,
// minimized nor fullscreen.
GdkWindowState state_of(HostWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// A window query answered at once; nothing when the name is no query.
std::optional<Json> window_query(HostWindow& w, std::string_view op) {
    GtkWindow* win = w.window;
    GdkWindowState state = state_of(w);
    if (op == "window.is_maximized") return Json((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (op == "window.is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (op == "window.is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (op == "window.is_visible") return Json(bool(gtk_widget_get_visible(GTK_WIDGET(win))));
    if (op == "window.is_focused") return Json(bool(gtk_window_is_active(win)));
    if (op == "window.is_decorated") return Json(bool(gtk_window_get_decorated(win)));
    if (op == "window.is_resizable") return Json(bool(gtk_window_get_resizable(win)));
    // Answers the host's own record, which window.set_always_on_top updates, not a state reported
    // by the window manager.
    if (op == "window.is_always_on_top") return Json(w.keep_above);
    if (op == "window.is_closable" || op == "window.is_minimizable" || op == "window.is_enabled") return Json(true);
    // Follows resizability, the same test toggle_maximize makes before it acts.
    if (op == "window.is_maximizable") return Json(bool(gtk_window_get_resizable(win)));
    if (op == "window.title") {
        const char* title = gtk_window_get_title(win);
        // GTK returns null for a window without a title, and a std::string must not be built from
        // null.
        return Json(std::string(title ? title : ""));
    }
    if (op == "window.scale_factor") return Json(gtk_widget_get_scale_factor(GTK_WIDGET(win)));
    // Both names get the same numbers, in GTK's logical pixels. With a scale factor of 2, an
    // answer of 800 by 600 covers 1600 by 1200 device pixels.
    if (op == "window.inner_size" || op == "window.outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(win, &width, &height);
        return Json{{"width", width}, {"height", height}};
    }
    if (op == "window.inner_position" || op == "window.outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(win, &x, &y);
        return Json{{"x", x}, {"y", y}};
    }
    // Tells run_host_operation that the name is no query, so it goes on to the actions.
    return std::nullopt;
}

// The direction comes from the window's current GDK state, not from a flag kept here, so a
// maximize done through the window manager is toggled back correctly. A window that cannot be
// resized is left as it is, and the page still gets null.
void toggle_maximize(HostWindow& w) {
    if (!gtk_window_get_resizable(w.window)) return;
    if (state_of(w) & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(w.window);
    } else {
        gtk_window_maximize(w.window);
    }
}

// ---- dialogs

void add_filters(GtkFileChooser* chooser, const Json& args) {
    // Filters are optional: an absent key or one that is no array leaves the chooser unfiltered,
    // and entries that are not objects are skipped.
    auto it = args.find("filters");
    if (it == args.end() || !it->is_array()) return;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
            for (const auto& e : *ext) {
                // GTK matches these patterns with regard to case, so each extension is first
                // turned into a pattern that accepts either case.
                if (e.is_string()) gtk_file_filter_add_pattern(filter, extension_pattern_any_case(e.get<std::string>()).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// What a file dialog needs once the user has answered, when the function that opened it has long
// returned. It is allocated in open_file_dialog and owned by the signal connection until
// on_chooser_response takes it back.
struct DialogCall {
    BridgeRespond respond;
    bool multiple = false;
    bool save = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Taking ownership first frees the call on return, whichever answer is sent.
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (call->multiple) {
            answer = Json::array();
            // The caller owns both the list and each name in it, so every name is freed after
            // copying and the list cells after the loop.
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next) {
                answer.push_back(std::string(static_cast<char*>(f->data)));
                g_free(f->data);
            }
            g_slist_free(files);
        } else if (GCharPtr name{gtk_file_chooser_get_filename(chooser)}) {
            answer = std::string(name.get());
        }
    }
    answer_json(call->respond, answer);
    // Drops the reference that gtk_file_chooser_native_new gave to open_file_dialog. It must come
    // last, because the chosen names are read from the dialog above.
    g_object_unref(dialog);
}

// Returns as soon as the dialog is shown; the reply comes later from on_chooser_response. Saving
// overrides the directory and multiple arguments, since a save names exactly one file.
void open_file_dialog(HostWindow& w, const Json& args, bool save, BridgeRespond respond) {
    const bool directory = !save && bool_arg(args, "directory");
    const bool multiple = !save && bool_arg(args, "multiple");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_arg(args, "title").value_or("");
    // A native dialog is not a widget owned by its parent window: the reference returned here
    // keeps it alive until the response handler releases it. The null labels leave the button
    // texts to GTK.
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), w.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto path = text_arg(args, "defaultPath")) {
        GFile* file = g_file_new_for_path(path->c_str());
        // When saving, the last part of the path is always a file name: /home/u/report.pdf opens
        // /home/u with report.pdf filled in, and the disk is not asked. When opening, an existing
        // directory is shown itself, while a file or a path that does not exist shows its parent.
        if (save || g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) != G_FILE_TYPE_DIRECTORY) {
            GFile* parent = g_file_get_parent(file);
            // The root directory has no parent, and then the chooser keeps its own starting
            // folder.
            if (parent) {
                gtk_file_chooser_set_current_folder_file(chooser, parent, nullptr);
                g_object_unref(parent);
            }
            if (save) {
                GCharPtr base(g_file_get_basename(file));
                gtk_file_chooser_set_current_name(chooser, base.get());
            }
        } else {
            gtk_file_chooser_set_current_folder_file(chooser, file, nullptr);
        }
        g_object_unref(file);
    }
    add_filters(chooser, args);
    // The respond callback moves into the call here and must not be used in this function
    // afterwards. The call also carries multiple, because the arguments are gone by the time the
    // user answers.
    auto* call = new DialogCall{std::move(respond), multiple, save};
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The labels of a two-button message; nothing when the call asks for the one OK button.
struct ChoiceLabels {
    std::string ok;
    std::string cancel;
};

// There are three outcomes: a failure for malformed buttons, an empty optional when the key is
// absent or null, and the two labels otherwise. Callers therefore test the Result first and then
// the optional inside it. {"ok":"Delete","cancel":"Keep"} gives both labels, while {"ok":"Delete"}
// fails.
Result<std::optional<ChoiceLabels>> choice_labels(const Json& args, const std::string& op) {
    auto it = args.find("buttons");
    if (it == args.end() || it->is_null()) return std::optional<ChoiceLabels>();
    // A value that is not an object, such as a string, yields no label and ends in the same error
    // as a missing text.
    auto ok = it->is_object() ? text_arg(*it, "ok") : std::nullopt;
    auto cancel = it->is_object() ? text_arg(*it, "cancel") : std::nullopt;
    if (!ok || !cancel) {
        return fail("invalid args `buttons` for command `" + op + "`: buttons needs the texts ok and cancel");
    }
    return std::optional<ChoiceLabels>(ChoiceLabels{std::move(*ok), std::move(*cancel)});
}

// Carries the callback and the button count from message_dialog to on_message_response, which
// deletes it.
struct MessageCall {
    BridgeRespond respond;
    bool two_buttons = false;
};

// With two buttons the answer names the one chosen; closing the dialog in any other way
// (Escape, the window's close button) counts as "cancel". One button answers null.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
    if (call->two_buttons) {
        answer_json(call->respond, response == GTK_RESPONSE_OK ? "ok" : "cancel");
    } else {
        answer_json(call->respond, nullptr);
    }
    // GTK does not close a dialog of this kind by itself on a response, so it is destroyed here
    // after the answer has gone out.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// All arguments are checked before any widget exists, so a bad call is answered at once and shows
// nothing. Otherwise the reply waits for on_message_response, and this function returns without
// blocking.
void message_dialog(HostWindow& w, const Json& args, const std::string& op, BridgeRespond respond) {
    auto message = text_arg(args, "message");
    if (!message) {
        respond(error_reply(missing(op, "message")));
        return;
    }
    auto labels = choice_labels(args, op);
    if (!labels) {
        respond(error_reply(labels.error().text));
        return;
    }
    std::string kind = text_arg(args, "kind").value_or("info");
    // A kind other than error or warning, misspelt ones included, shows as an information message.
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The page's text goes in as an argument to "%s", never as the format, so a message like "50%
    // done" appears as written. With two labels no stock button is made, as both are added below.
    GtkWidget* dialog = gtk_message_dialog_new(w.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               *labels ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", message->c_str());
    if (*labels) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), (*labels)->cancel.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), (*labels)->ok.c_str(), GTK_RESPONSE_OK);
        // Enter keeps the safe choice.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
    if (auto title = text_arg(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    // Here labels is a Result that has already been checked, so has_value() asks the optional
    // inside it whether two buttons were wanted. Respond is moved only now, since the error paths
    // above still needed it.
    auto* call = new MessageCall{std::move(respond), labels->has_value()};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
    gtk_widget_show(dialog);
}

// ---- clipboard

struct ClipboardCall {
    // Held on the heap while the clipboard owner, possibly another program, delivers its data; the
    // callback deletes it.
    BridgeRespond respond;
};

// The request is asynchronous, so the main loop keeps running until the text arrives. A clipboard
// without text is a normal case and answers null, unlike read_clipboard_image, which answers an
// error.
void read_clipboard_text(BridgeRespond respond) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<ClipboardCall> call(static_cast<ClipboardCall*>(data));
            answer_json(call->respond, text ? Json(std::string(text)) : Json(nullptr));
        },
        new ClipboardCall{std::move(respond)});
}

// The picture is handed over as the PNG bytes the clipboard owner offers;
// decoding them is left to the page, never done here.
void read_clipboard_image(BridgeRespond respond) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern_static_string("image/png"),
        [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
            std::unique_ptr<ClipboardCall> call(static_cast<ClipboardCall*>(data));
            // GTK reports a negative length when the owner could not supply the PNG format, so
            // that case and an empty picture are refused together.
            gint length = selection ? gtk_selection_data_get_length(selection) : -1;
            if (length <= 0) {
                call->respond(error_reply("The clipboard holds no picture"));
                return;
            }
            const guchar* bytes = gtk_selection_data_get_data(selection);
            // The bytes belong to the selection and last only for this callback, so they are
            // copied. The explicit length matters because PNG data contains zero bytes, at which a
            // C string would end. The reply is raw bytes, not JSON.
            call->respond({BridgeReply::Kind::Bytes, std::string(reinterpret_cast<const char*>(bytes), size_t(length))});
        },
        new ClipboardCall{std::move(respond)});
}

// ---- opener

Result<void> reveal_in_folder(const GtkHost& host, const std::string& path) {
    // Asks a file manager on the session bus to show the item, and falls back to opening the
    // containing folder when there is no bus or the call fails. Success means that one of the two
    // requests was accepted.
    GFile* file = g_file_new_for_path(path.c_str());
    GCharPtr uri(g_file_get_uri(file));
    g_object_unref(file);
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (bus) {
        // The ^as part of the format below reads a null-terminated array, so the closing nullptr
        // is required.
        const char* uris[] = {uri.get(), nullptr};
        // Only a file manager already on the bus is asked, because auto-start is switched off. The
        // wait ends after 2000 milliseconds. A timeout, a missing service and a refused call all
        // show up as a null reply and lead to the fallback.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
            nullptr);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    // No file manager on the bus: open the folder instead.
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    GFile* folder = g_file_new_for_path(parent.c_str());
    GCharPtr folder_uri(g_file_get_uri(folder));
    g_object_unref(folder);
    if (!host.options().open_external) return fail("no program opens folders");
    return host.options().open_external(folder_uri.get());
}

// Turns the outcome of an action into the single reply: null on success, the error's text on
// failure.
void answer_result(BridgeRespond& respond, const Result<void>& result) {
    if (result) {
        answer_json(respond, nullptr);
    } else {
        respond(error_reply(result.error().text));
    }
}

}  // namespace

// Matches the name against one branch after another. Each branch either answers before returning
// or moves respond into a dialog or clipboard call that answers later, and a new branch must keep
// to exactly one answer. The caller reference is good only during this call, so work that runs
// later must hold the label instead.
void GtkHost::run_host_operation(HostWindow& caller, const std::string& op, const BridgeRequest& request,
                                 BridgeRespond respond) {
    const Json args = args_of(request);
    // Queries come first and change nothing; an empty result means the name belongs to an action
    // below or to nobody.
    if (auto value = window_query(caller, op)) return answer_json(respond, *value);

    if (op == "window.start_dragging") {
        // The window manager's move begins with the pointer's travel (see
        // on_view_motion); a press already released moves nothing.
        caller.move_pending = caller.button_held;
        return answer_json(respond, nullptr);
    }
    if (op == "window.toggle_maximize" || op == "window.internal_toggle_maximize") {
        toggle_maximize(caller);
        return answer_json(respond, nullptr);
    }
    if (op == "window.minimize") {
        gtk_window_iconify(caller.window);
        return answer_json(respond, nullptr);
    }
    if (op == "window.hide") {
        gtk_widget_hide(GTK_WIDGET(caller.window));
        return answer_json(respond, nullptr);
    }
    if (op == "window.close") {
        // Answered first: closing another window destroys the caller's page.
        answer_json(respond, nullptr);
        // The task gets a copy of the label, not the caller reference, because the window may be
        // gone before the task runs. It looks the window up again and does nothing if there is
        // none.
        std::string label = caller.label;
        post_to_main(
            [this, label] {
                if (HostWindow* w = find_window(label)) close_request(*w);
            },
            std::chrono::milliseconds(0));
        return;
    }
    if (op == "window.destroy") {
        // The reply goes out while the page that asked still exists. The window is destroyed from
        // a later task, not under the feet of this call, which still holds a reference to it.
        answer_json(respond, nullptr);
        std::string label = caller.label;
        post_to_main(
            [this, label] {
                if (HostWindow* w = find_window(label)) destroy_window(*w);
            },
            std::chrono::milliseconds(0));
        return;
    }
    if (op == "window.set_always_on_top") {
        auto it = args.find("value");
        // Checked strictly instead of through bool_arg, which would read a forgotten value as
        // false and silently take the window off the top.
        if (it == args.end() || !it->is_boolean()) return respond(error_reply(missing(op, "value")));
        caller.keep_above = it->get<bool>();
        gtk_window_set_keep_above(caller.window, caller.keep_above);
        return answer_json(respond, nullptr);
    }
    if (op == "window.set_title") {
        auto value = text_arg(args, "value");
        if (!value) return respond(error_reply(missing(op, "value")));
        gtk_window_set_title(caller.window, value->c_str());
        return answer_json(respond, nullptr);
    }
    if (op == "event.emit" || op == "event.emit_to") {
        auto event = text_arg(args, "event");
        if (!event) return respond(error_reply(missing(op, "event")));
        // The arguments are const, and indexing a const object with an absent key is undefined, so
        // the key is tested first. An event without a payload is sent with null.
        Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
        if (op == "event.emit_to") {
            auto target = text_arg(args, "target");
            if (!target) return respond(error_reply(missing(op, "target")));
            (void)emit_to(*target, *event, payload);  // no such window: nobody to tell
        } else {
            // The labels are copied before anything is sent, so a window added or removed while an
            // event goes out cannot upset the iteration over windows_. The calling window is among
            // the receivers.
            std::vector<std::string> labels;
            for (const auto& [label, w] : windows_) labels.push_back(label);
            for (const auto& label : labels) (void)emit_to(label, *event, payload);
        }
        return answer_json(respond, nullptr);
    }
    if (op == "dialog.open" || op == "dialog.save") {
        // The supplied answer is already JSON text and is passed on unparsed. When the function
        // gives nothing, respond has not been moved yet and goes on to the real chooser.
        if (options_.answer_file_dialog) {
            if (auto chosen = options_.answer_file_dialog(op, to_json_text(args))) {
                return respond(json_reply(std::move(*chosen)));
            }
        }
        return open_file_dialog(caller, args, op == "dialog.save", std::move(respond));
    }
    if (op == "dialog.message") return message_dialog(caller, args, op, std::move(respond));
    if (op == "clipboard.read_text") return read_clipboard_text(std::move(respond));
    if (op == "clipboard.read_image") return read_clipboard_image(std::move(respond));
    if (op == "clipboard.write_text") {
        auto text = text_arg(args, "text");
        if (!text) return respond(error_reply(missing(op, "text")));
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // The length is passed in bytes, so the text is not cut at an embedded zero.
        gtk_clipboard_set_text(clipboard, text->data(), gint(text->size()));
        // Asks the desktop's clipboard manager to keep the text, which would otherwise vanish when
        // this program exits.
        gtk_clipboard_store(clipboard);
        return answer_json(respond, nullptr);
    }
    if (op == "opener.open_url") {
        auto url = text_arg(args, "url");
        if (!url) return respond(error_reply(missing(op, "url")));
        // The scope is checked before the address reaches the system handler; an address outside
        // it is refused with its text in the error.
        if (!opener_url_in_scope(*url)) return respond(error_reply("Not allowed to open url " + *url));
        // Calling an empty std::function would throw, so an unset opener is answered as an error.
        if (!options_.open_external) return respond(error_reply("no program opens addresses"));
        return answer_result(respond, options_.open_external(*url));
    }
    if (op == "opener.reveal_item_in_dir") {
        auto path = text_arg(args, "path");
        if (!path) return respond(error_reply(missing(op, "path")));
        return answer_result(respond, reveal_in_folder(*this, *path));
    }
    if (op == "process.restart") {
        // The reply must precede the exit request, as the page may not live to receive one
        // afterwards. The restart is signalled through the exit code.
        answer_json(respond, nullptr);
        request_exit(kRestartExitCode);
        return;
    }
    if (op == "window_state.filename") return answer_json(respond, std::string(kWindowStateFileName));
    if (op == "window_state.save_window_state") return answer_result(respond, save_window_states_now());
    if (op == "window_state.restore_state") {
        // A window that does not keep its state is left where it is, and the page gets null in
        // either case.
        if (caller.keeps_state) restore_window_state(caller);
        return answer_json(respond, nullptr);
    }
    // Admitted by the table but not offered by this host.
    respond(error_reply(permission_refusal_text(PermissionOutcome::NotFound, op)));
}

}  // namespace pw
