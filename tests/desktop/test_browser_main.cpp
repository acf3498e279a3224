// A bare WebKitGTK browser for the desktop suite: the desktop window's engine
// showing a web page of a test's own service, which the program's windows never
// may (they stay on the app origin). WebKitWebDriver starts it with
// "--automation"; every browsing context it asks for is a window with an
// ephemeral profile. The only certificate it accepts beyond the system's is the
// one named on the command line, for the one host named with it:
//
//   plumweft_test_browser --automation --allow-certificate <server.pem> --for-host 127.0.0.1

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <csignal>
#include <string>
#include <string_view>

#include "host/gtk/gobject_ptr.h"

namespace {

using pw::adopt_gobject;
using pw::GErrorPtr;
using pw::GObjectPtr;

struct Options {
    bool automation = false;
    std::string certificate_file;
    std::string certificate_host;
};

struct Browser {
    GObjectPtr<WebKitWebContext> context;
    GMainLoop* loop = nullptr;
    int windows = 0;
};

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--automation") {
            options.automation = true;
        } else if (arg == "--allow-certificate" && i + 1 < argc) {
            options.certificate_file = argv[++i];
        } else if (arg == "--for-host" && i + 1 < argc) {
            options.certificate_host = argv[++i];
        } else {
            std::fprintf(stderr, "plumweft_test_browser: unknown argument %s\n", argv[i]);
            return false;
        }
    }
    if (options.certificate_file.empty() != options.certificate_host.empty()) {
        std::fprintf(stderr, "plumweft_test_browser: --allow-certificate and --for-host go together\n");
        return false;
    }
    return true;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* browser = static_cast<Browser*>(data);
    if (--browser->windows == 0) g_main_loop_quit(browser->loop);
}

// Failed loads show an empty page; the reason goes to the driver's log.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    std::fprintf(stderr, "plumweft_test_browser: %s did not load: %s\n", uri, error ? error->message : "no reason");
    return FALSE;
}

gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors, gpointer) {
    std::fprintf(stderr, "plumweft_test_browser: %s has a certificate this browser does not accept (flags %u)\n",
                 uri, unsigned(errors));
    return FALSE;
}

// The page or the driver closing the browsing context closes its window.
void on_view_close(WebKitWebView* view, gpointer) { gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

GtkWidget* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* browser = static_cast<Browser*>(data);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", browser->context.get(),
                                              "is-controlled-by-automation", TRUE, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), browser);
    ++browser->windows;
    gtk_widget_show_all(window);
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "plumweft_test_browser");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

gboolean on_sigterm(gpointer data) {
    g_main_loop_quit(static_cast<Browser*>(data)->loop);
    return G_SOURCE_CONTINUE;
}

bool allow_certificate(Browser& browser, const Options& options) {
    if (options.certificate_file.empty()) return true;
    GError* raw_error = nullptr;
    auto certificate = adopt_gobject(g_tls_certificate_new_from_file(options.certificate_file.c_str(), &raw_error));
    GErrorPtr error(raw_error);
    if (!certificate) {
        std::fprintf(stderr, "plumweft_test_browser: %s: %s\n", options.certificate_file.c_str(),
                     error ? error->message : "unreadable certificate");
        return false;
    }
    webkit_web_context_allow_tls_certificate_for_host(browser.context.get(), certificate.get(),
                                                      options.certificate_host.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) return 2;
    if (!options.automation) {
        std::fprintf(stderr, "plumweft_test_browser: runs only under WebKitWebDriver (--automation)\n");
        return 2;
    }
    setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "plumweft_test_browser: cannot open the X display\n");
        return 1;
    }
    Browser browser;
    browser.context = adopt_gobject(webkit_web_context_new_ephemeral());
    if (!allow_certificate(browser, options)) return 1;
    webkit_web_context_set_automation_allowed(browser.context.get(), TRUE);
    g_signal_connect(browser.context.get(), "automation-started", G_CALLBACK(on_automation_started), &browser);

    browser.loop = g_main_loop_new(nullptr, FALSE);
    const guint sigterm = g_unix_signal_add(SIGTERM, on_sigterm, &browser);
    g_main_loop_run(browser.loop);
    g_source_remove(sigterm);
    // Whatever the driver left open goes before the context it uses.
    GList* left = gtk_window_list_toplevels();
    for (GList* item = left; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
    g_list_free(left);
    g_main_loop_unref(browser.loop);
    return 0;
}
