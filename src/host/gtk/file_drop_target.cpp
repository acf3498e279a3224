#include "host/gtk/file_drop_target.h"

#include <optional>

#include "host/file_drop.h"
#include "host/gtk/gobject_ptr.h"

namespace pw {
namespace {

// One drag as this target sees it. Whether it is ours is known only once
// its data has been read, so its first motion asks for the data and waits;
// the answer then claims the drag or hands that motion on to the engine.
enum class Phase { Probing, Files, Page };

struct DragState {
    // Not held: the context is GDK's, and is forgotten here when it goes.
    GdkDragContext* context = nullptr;
    Phase phase = Phase::Page;
    std::vector<std::string> paths;
    gint motion_x = 0, motion_y = 0;
    guint32 motion_time = 0;
    // The pointer left the view while the data was on its way.
    bool left = false;
    // A drop that came before the data did.
    bool drop_waiting = false;
    gint drop_x = 0, drop_y = 0;
    guint32 drop_time = 0;
};

void forget_context(gpointer data, GObject* gone);

struct Target {
    FileDropHandlers handlers;
    DragState drag;

    void follow(GdkDragContext* context) {
        forget();
        drag.context = context;
        g_object_weak_ref(G_OBJECT(context), forget_context, this);
    }
    void forget() {
        if (drag.context) g_object_weak_unref(G_OBJECT(drag.context), forget_context, this);
        drag = DragState{};
    }
    ~Target() { forget(); }
};

void forget_context(gpointer data, GObject*) { static_cast<Target*>(data)->drag = DragState{}; }

struct Offer {
    GdkAtom atom;
    DropFormat format;
};

// The file list a drag offers, preferring the standard one.
std::optional<Offer> file_list_offer(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget.data());
    const GdkAtom copied = gdk_atom_intern_static_string(kGnomeCopiedFilesTarget.data());
    bool has_copied = false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        const auto atom = GDK_POINTER_TO_ATOM(t->data);
        if (atom == uri_list) return Offer{uri_list, DropFormat::UriList};
        if (atom == copied) has_copied = true;
    }
    if (has_copied) return Offer{copied, DropFormat::GnomeCopiedFiles};
    return std::nullopt;
}

Target* target_of(GtkWidget* widget) {
    return static_cast<Target*>(g_object_get_data(G_OBJECT(widget), "pw-file-drop"));
}

void deliver(GtkWidget* widget, Target& target, gint x, gint y, guint32 time) {
    const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
    const double scale = zoom > 0 ? zoom : 1.0;
    FileDrop drop{std::move(target.drag.paths), x / scale, y / scale};
    gtk_drag_finish(target.drag.context, TRUE, FALSE, time);
    target.forget();
    if (target.handlers.on_drop) target.handlers.on_drop(std::move(drop));
}

// The motion held back while probing, sent again for a drag that turned out
// to be the page's: this target now lets it pass to the engine. Sent from
// the main loop, outside the delivery of the probe's data.
struct HeldMotion {
    GObjectPtr<GtkWidget> widget;
    GObjectPtr<GdkDragContext> context;
    gint x, y;
    guint time;
};

void engine_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time) {
    auto* held = new HeldMotion{ref_gobject(widget), ref_gobject(context), x, y, time};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* m = static_cast<HeldMotion*>(data);
            Target* target = target_of(m->widget.get());
            // Still the same drag, and still over the view.
            if (target && target->drag.context == m->context.get() && target->drag.phase == Phase::Page &&
                !target->drag.left) {
                gboolean handled = FALSE;
                g_signal_emit_by_name(m->widget.get(), "drag-motion", m->context.get(), m->x, m->y, m->time, &handled);
            }
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<HeldMotion*>(data); });
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
    Target* target = target_of(widget);
    if (!target) return FALSE;
    DragState& drag = target->drag;
    if (drag.context != context) {
        target->follow(context);
        const auto offer = file_list_offer(context);
        if (!offer) return FALSE;
        drag.phase = Phase::Probing;
        drag.motion_x = x, drag.motion_y = y, drag.motion_time = time;
        gtk_drag_get_data(widget, context, offer->atom, time);
        return TRUE;
    }
    switch (drag.phase) {
        case Phase::Page:
            return FALSE;
        case Phase::Files:
            if (drag.left) {
                drag.left = false;
                if (target->handlers.on_over) target->handlers.on_over(drag.paths);
            }
            gdk_drag_status(context, GDK_ACTION_COPY, time);
            return TRUE;
        case Phase::Probing:
            drag.left = false;
            drag.motion_x = x, drag.motion_y = y, drag.motion_time = time;
            return TRUE;  // answered when the data comes
    }
    return FALSE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer) {
    Target* target = target_of(widget);
    if (!target || target->drag.context != context || target->drag.phase != Phase::Probing) return;
    // The answer to this target's own request: the engine never asked for it.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    DragState& drag = target->drag;
    const auto offer = file_list_offer(context);
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    std::optional<std::vector<std::string>> paths;
    if (offer && bytes && length > 0) {
        paths = local_paths_of_drop(offer->format, std::string_view(reinterpret_cast<const char*>(bytes),
                                                                    static_cast<std::size_t>(length)));
    }
    if (paths) {
        drag.phase = Phase::Files;
        drag.paths = std::move(*paths);
        if (target->handlers.on_over) target->handlers.on_over(drag.paths);
        if (drag.drop_waiting) {
            deliver(widget, *target, drag.drop_x, drag.drop_y, drag.drop_time);
            return;
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return;
    }
    drag.phase = Phase::Page;
    if (drag.drop_waiting) {
        // Dropped before the engine saw the drag at all: nothing it could still read.
        gtk_drag_finish(context, FALSE, FALSE, time);
        target->forget();
        return;
    }
    // The motion held back for the probe is the engine's first.
    if (!drag.left) engine_motion(widget, context, drag.motion_x, drag.motion_y, drag.motion_time);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
    Target* target = target_of(widget);
    if (!target || target->drag.context != context) return FALSE;
    DragState& drag = target->drag;
    switch (drag.phase) {
        case Phase::Page:
            return FALSE;
        case Phase::Files:
            deliver(widget, *target, x, y, time);
            return TRUE;
        case Phase::Probing:
            drag.drop_waiting = true;
            drag.drop_x = x, drag.drop_y = y, drag.drop_time = time;
            return TRUE;
    }
    return FALSE;
}

// A drag the engine never saw must not reach its leave handler either.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    Target* target = target_of(widget);
    if (!target || target->drag.context != context || target->drag.phase == Phase::Page) return;
    target->drag.left = true;
    // GTK sends a leave before every drop too; the drop follows at once.
    if (target->drag.phase == Phase::Files && target->handlers.on_leave) target->handlers.on_leave();
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

void free_target(gpointer data) { delete static_cast<Target*>(data); }

}  // namespace

void attach_file_drop_target(WebKitWebView* view, FileDropHandlers handlers) {
    GtkWidget* widget = GTK_WIDGET(view);
    g_object_set_data_full(G_OBJECT(widget), "pw-file-drop", new Target{std::move(handlers), {}}, free_target);
    // The engine's handlers are connected after the default ones: these see each drag first.
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
}

}  // namespace pw
