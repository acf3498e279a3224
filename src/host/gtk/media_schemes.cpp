// The `asset` and `cloudasset` custom schemes. The main loop only copies the
// request out; the pure handler runs on the blocking pool, and the answer is
// finished on the main loop again: a file slice streams through a socket pair
// in bounded pieces, no further ahead of the page than it takes them, a body
// held in memory is handed over whole.

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/unique_fd.h"
#include "host/gtk/gtk_host_internal.h"

namespace pw {
namespace {

// A reader that takes nothing for this long has gone; the pump gives up.
constexpr int kStalledReaderSeconds = 30;

// WebKit passes on to the web process whatever it reads from a scheme's
// stream at once, however far behind the page is, and what the page has not
// taken yet waits in this process: a file read faster than the page takes it
// would pile up here, up to its whole size. So the pump keeps at most
// kPaceWindow ahead of what the page has taken. Every kPaceStep it sends the
// page an empty script; the page answers only after it has gone through
// every piece sent before (one connection, one order), which is what "taken"
// means here.
constexpr std::uint64_t kPaceWindow = 16 * 1024 * 1024;
constexpr std::uint64_t kPaceStep = 4 * 1024 * 1024;

class PagePace : public std::enable_shared_from_this<PagePace> {
public:
    explicit PagePace(WebKitWebView* view) { g_weak_ref_init(&view_, view); }
    ~PagePace() { g_weak_ref_clear(&view_); }
    PagePace(const PagePace&) = delete;
    PagePace& operator=(const PagePace&) = delete;

    // The pump's gate, on its own thread.
    bool before_piece(HostApp& host, std::uint64_t sent) {
        if (sent >= asked_ + kPaceStep) {
            asked_ = sent;
            host.post_to_main([self = shared_from_this(), sent] { self->ask(sent); }, std::chrono::milliseconds(0));
        }
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(kStalledReaderSeconds),
                                 [&] { return sent <= taken_ + kPaceWindow; });
    }

private:
    struct Question {
        std::shared_ptr<PagePace> pace;
        std::uint64_t sent;
    };

    // On the main loop. A page that is gone takes everything: the stream's
    // reader going away ends the pump.
    void ask(std::uint64_t sent) {
        GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
        if (!view) {
            taken(UINT64_MAX);
            return;
        }
        webkit_web_view_evaluate_javascript(view.get(), "0", -1, "plumweft-pace", nullptr, nullptr, &answered,
                                            new Question{shared_from_this(), sent});
    }

    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Question> question(static_cast<Question*>(data));
        GError* raw_error = nullptr;
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
        GErrorPtr error(raw_error);
        // An answer that is an error still means the page got this far.
        question->pace->taken(question->sent);
    }

    void taken(std::uint64_t upto) {
        {
            std::lock_guard lock(mutex_);
            taken_ = std::max(taken_, upto);
        }
        changed_.notify_all();
    }

    GWeakRef view_;
    std::uint64_t asked_ = 0;  // the pump's own
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t taken_ = 0;
};

struct HeldBody {
    std::string body;
    std::shared_ptr<void> hold;
};

void free_held_body(gpointer data) { delete static_cast<HeldBody*>(data); }

void collect_header(const char* name, const char* value, gpointer data) {
    static_cast<SchemeHeaders*>(data)->emplace_back(name, value);
}

// The request as the handler sees it; `origin_prefix` is cut from the URI.
SchemeRequest copy_request(WebKitURISchemeRequest* request, std::string_view origin_prefix) {
    SchemeRequest copy;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    copy.method = method ? method : "GET";
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    uri = uri.substr(origin_prefix.size());
    copy.target = std::string(uri.substr(0, uri.find('#')));
    // Every occurrence on its own: the handler counts repeated headers.
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(headers, collect_header, &copy.headers);
    }
    return copy;
}

void finish_with_stream(WebKitURISchemeRequest* request, const SchemeAnswer& answer, GInputStream* stream,
                        gint64 length) {
    auto response = adopt_gobject(webkit_uri_scheme_response_new(stream, length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        // The length is the stream's; a second Content-Length fails the load.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) continue;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_in_memory(WebKitURISchemeRequest* request, SchemeAnswer answer) {
    auto* held = new HeldBody{std::move(answer.body), std::move(answer.hold)};
    GBytesPtr bytes(g_bytes_new_with_free_func(held->body.data(), held->body.size(), free_held_body, held));
    auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
    finish_with_stream(request, answer, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())));
}

}  // namespace

void GtkHost::set_scheme_services(SchemeServices services) {
    schemes_ = std::move(services);
    media_->set_cloudasset_handler(schemes_.cloudasset);
}

void GtkHost::serve_scheme(WebKitURISchemeRequest* request, std::string_view origin_prefix, SchemeHandler handler) {
    SchemeRequest copy = copy_request(request, origin_prefix);
    auto owned = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(ref_gobject(request));
    // The page's answers come on the main loop: only a pump off it can wait for them.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto pace = view != nullptr && schemes_.run_blocking ? std::make_shared<PagePace>(view) : nullptr;
    auto work = [this, owned, pace, copy = std::move(copy), handler = std::move(handler)]() mutable {
        SchemeAnswer answer = handler ? handler(copy) : scheme_unavailable();
        if (!answer.file) {
            post_to_main([owned, answer = std::move(answer)]() mutable { finish_in_memory(owned->get(), std::move(answer)); },
                         std::chrono::milliseconds(0));
            return;
        }
        UniqueFd file(::open(answer.file->path.c_str(), O_RDONLY | O_CLOEXEC));
        int ends[2];
        if (!file.valid() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            SchemeAnswer missing;
            missing.status = 404;
            missing.headers = {{"Content-Length", "0"}};
            post_to_main([owned, missing = std::move(missing)]() mutable { finish_in_memory(owned->get(), std::move(missing)); },
                         std::chrono::milliseconds(0));
            return;
        }
        UniqueFd source(ends[0]);
        UniqueFd sink(ends[1]);
        ::shutdown(source.get(), SHUT_WR);
        timeval stall{kStalledReaderSeconds, 0};
        ::setsockopt(sink.get(), SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
        const FileSlice slice = *answer.file;
        auto reader = std::make_shared<UniqueFd>(std::move(source));
        post_to_main(
            [owned, reader, answer = std::move(answer)]() mutable {
                auto stream = adopt_gobject(g_unix_input_stream_new(reader->release(), TRUE));
                finish_with_stream(owned->get(), answer, stream.get(), static_cast<gint64>(answer.file->length));
            },
            std::chrono::milliseconds(0));
        PieceGate gate;
        if (pace) gate = [this, pace](std::uint64_t sent) { return pace->before_piece(*this, sent); };
        send_file_slice(file.get(), sink.get(), slice, gate);
    };
    if (!schemes_.run_blocking) {
        work();
        return;
    }
    auto refuse = [this, owned] {
        post_to_main([owned] { finish_in_memory(owned->get(), scheme_unavailable()); }, std::chrono::milliseconds(0));
    };
    schemes_.run_blocking(std::move(work), std::move(refuse));
}

void GtkHost::on_asset_request(WebKitURISchemeRequest* request) {
    static constexpr std::string_view kOrigin = "asset://localhost";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !std::string_view(uri).starts_with("asset://localhost/")) {
        SchemeAnswer missing;
        missing.status = 404;
        finish_in_memory(request, std::move(missing));
        return;
    }
    serve_scheme(request, kOrigin, [this](const SchemeRequest& r) {
        return schemes_.asset ? schemes_.asset(scope_, r) : answer_asset_request(scope_, r);
    });
}

void GtkHost::on_cloudasset_request(WebKitURISchemeRequest* request) {
    static constexpr std::string_view kOrigin = "cloudasset://localhost";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !std::string_view(uri).starts_with("cloudasset://localhost/")) {
        SchemeAnswer missing;
        missing.status = 404;
        finish_in_memory(request, std::move(missing));
        return;
    }
    serve_scheme(request, kOrigin, schemes_.cloudasset);
}

}  // namespace pw
