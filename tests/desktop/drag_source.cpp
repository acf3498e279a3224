// Another program to drag from, as the desktop suite needs it: a small GTK
// window whose whole area starts a drag of files (as a file manager offers
// them: "text/uri-list", "x-special/gnome-copied-files" and the paths as
// text), of a text, or of a web address (as a browser's link: the address as
// "text/uri-list" and as text). It writes "ready" once its window is on
// screen, "pressed" when the press reached it, "began" when the drag began and
// "end" when a drag ends ("no target" or "failed" before it when the drop was not taken);
// SIGTERM ends it.
//
//   plumweft_test_drag_source --title NAME --files PATH...
//   plumweft_test_drag_source --title NAME --text TEXT
//   plumweft_test_drag_source --title NAME --link URL
//   plumweft_test_drag_source --title NAME --html MARKUP   (as a browser's selection: HTML and text)
//
// `--window fullscreen|maximized|above` (before the kind) makes its window full screen,
// maximised or kept above others, for the tests of windows that stand in front of others.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

enum class Kind { Files, Text, Link, Html };

struct Source {
    Kind kind = Kind::Text;
    std::vector<std::string> uris;  // files and links
    std::string text;
    std::string html;
};

constexpr guint kUriList = 1, kCopiedFiles = 2, kText = 3, kHtml = 4;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer self) {
    const auto* source = static_cast<Source*>(self);
    if (info == kUriList) {
        std::vector<gchar*> list;
        for (const std::string& uri : source->uris) list.push_back(const_cast<gchar*>(uri.c_str()));
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
    } else if (info == kCopiedFiles) {
        std::string body = "copy";
        for (const std::string& uri : source->uris) body += "\n" + uri;
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(body.data()), gint(body.size()));
    } else if (info == kHtml) {
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(source->html.data()), gint(source->html.size()));
    } else {
        gtk_selection_data_set_text(data, source->text.c_str(), -1);
    }
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
    say("ready");
    return FALSE;
}

void on_drag_begin(GtkWidget*, GdkDragContext*, gpointer) { say("began"); }

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) { say("end"); }

// Said before "end" when no window took the drop: a target that answered the drop's position
// too late to accept it counts as none.
gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    say(result == GTK_DRAG_RESULT_NO_TARGET ? "no target" : "failed");
    return FALSE;
}

// The test starts moving once the press reached this window.
gboolean on_pressed(GtkWidget*, GdkEventButton*, gpointer) {
    say("pressed");
    return FALSE;
}


gboolean on_sigterm(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Source source;
    std::string title = "drag source";
    std::string window_form;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (arg == "--window" && i + 1 < argc) {
            window_form = argv[++i];
        } else if (arg == "--text" && i + 1 < argc) {
            source.kind = Kind::Text;
            source.text = argv[++i];
        } else if (arg == "--html" && i + 1 < argc) {
            source.kind = Kind::Html;
            source.html = argv[++i];
            source.text = source.html;
        } else if (arg == "--link" && i + 1 < argc) {
            source.kind = Kind::Link;
            source.text = argv[++i];
            source.uris = {source.text};
        } else if (arg == "--files") {
            source.kind = Kind::Files;
            for (++i; i < argc; ++i) {
                gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
                if (!uri) return 2;
                source.uris.emplace_back(uri);
                source.text += (source.text.empty() ? "" : "\n") + std::string(argv[i]);
                g_free(uri);
            }
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_container_add(GTK_CONTAINER(area), gtk_label_new(title.c_str()));

    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    if (source.kind == Kind::Html) gtk_target_list_add(targets, gdk_atom_intern_static_string("text/html"), 0, kHtml);
    if (source.kind == Kind::Files || source.kind == Kind::Link) {
        gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
    }
    if (source.kind == Kind::Files) {
        gtk_target_list_add(targets, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0, kCopiedFiles);
    }
    gtk_target_list_add_text_targets(targets, kText);
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0,
                        source.kind == Kind::Link ? GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK) : GDK_ACTION_COPY);
    gtk_drag_source_set_target_list(area, targets);
    gtk_target_list_unref(targets);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), &source);
    g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(area, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
    g_signal_connect(area, "button-press-event", G_CALLBACK(on_pressed), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGTERM, on_sigterm, nullptr);
    if (window_form == "fullscreen") gtk_window_fullscreen(GTK_WINDOW(window));
    if (window_form == "maximized") gtk_window_maximize(GTK_WINDOW(window));
    if (window_form == "above") gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
