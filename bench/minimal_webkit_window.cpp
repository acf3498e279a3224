// The yardstick for the program's cold start: the least a WebKitGTK window
// needs to show one page from a custom scheme. It prints the wall-clock time
// (ns) once the page has painted its first frame, then exits.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title></head><body><h1>bench</h1>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() => fetch('bench://localhost/painted')));"
    "</script></body></html>";

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::strcmp(path, "/painted") == 0) {
        std::printf("%lld\n", now_ns());
        std::fflush(stdout);
        gtk_main_quit();
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("GDK_BACKEND", "x11", 1);
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                                 "bench");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
