/*
 * Fetches an http or https URL through libcurl while connecting only to addresses the policy
 * accepts as public. fetch_remote() drives the chain: run_hop() makes one request, and a redirect
 * is checked by redirect_policy() before the next hop starts. Within a hop, the host is looked up
 * and filtered, the accepted addresses are pinned for curl, and the socket callback checks again
 * at connect time. The callbacks share a Hop, whose flags tell run_hop() why a transfer stopped.
 * All hops count against one start time.
 */
#include "remote/remote_client.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "core/ascii_text.h"
#include "core/curl_global.h"
#include "core/process_shutdown.h"

namespace pw {
namespace {

using Clock = std::chrono::steady_clock;
using Failure = RemoteFailure::Kind;

// Compared with the number of URLs already requested, the first included: five requests can be
// made, and a redirect answered by the fifth is refused.
constexpr int kMaxRedirectChain = 5;

// Gives nothing for a null pointer, which getifaddrs may report for an interface, and for families
// other than IPv4 and IPv6. The IPv4 number is converted from network to host byte order.
std::optional<IpAddress> address_of(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return IpAddress::v4(ntohl(in->sin_addr.s_addr));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::array<std::uint8_t, 16> bytes{};
        std::copy_n(in6->sin6_addr.s6_addr, 16, bytes.begin());
        return IpAddress::v6(bytes);
    }
    return std::nullopt;
}

Result<std::vector<IpAddress>> system_lookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list each address once per type; the check below
    // drops duplicates that remain.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) return fail(::gai_strerror(rc));
    std::vector<IpAddress> addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        auto address = address_of(a->ai_addr);
        if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
            addresses.push_back(*address);
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

std::vector<IpAddress> system_local_addresses() {
    std::vector<IpAddress> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Stored unmapped because open_guarded_socket() unmaps the address it compares with; both
        // sides must have the same form to match.
        if (auto address = address_of(i->ifa_addr)) addresses.push_back(address->unmapped());
    }
    ::freeifaddrs(list);
    return addresses;
}

// The lookup on a thread of its own, so the request limit also bounds a
// resolver that does not answer; a late answer is dropped.
Result<std::vector<IpAddress>> lookup_until(const RemotePolicy& policy, const std::string& host,
                                            Clock::time_point deadline, bool& timed_out) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<std::vector<IpAddress>>> answer;
    };
    // Owned jointly with the detached thread, which may still be in the resolver after this
    // function has timed out and returned. For the same reason the thread copies the lookup
    // function and the host instead of referring to the caller's.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, lookup = policy.lookup, host] {
        auto answer = lookup(host);
        std::lock_guard guard(shared->mutex);
        shared->answer = std::move(answer);
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate covers an answer stored before the wait begins as well as spurious wakeups.
    // `timed_out` is written only here, so the caller must start it as false.
    if (!shared->done.wait_until(lock, deadline, [&] { return shared->answer.has_value(); })) {
        timed_out = true;
        return fail("operation timed out");
    }
    return std::move(*shared->answer);
}


std::string trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Other 3xx answers, such as 304, are handed to the caller as ordinary responses.
bool is_followed_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One hop's transfer state, seen by curl's callbacks.
struct Hop {
    // The three pointers borrow run_hop()'s arguments, which must outlive the transfer.
    const RemoteRequest* request = nullptr;
    const RemoteLimits* limits = nullptr;
    const RemotePolicy* policy = nullptr;
    std::vector<IpAddress> local_addresses;
    // The start of the whole chain, not of this hop, so redirects do not renew the time limits.
    Clock::time_point fetch_start;
    Clock::time_point last_data;
    RemoteHead head;
    std::string body;
    bool head_done = false;
    // A callback can only tell curl to stop, and curl then reports a general error code. These
    // flags keep the actual reason for run_hop() to sort out afterwards.
    bool redirect = false;
    bool declined = false;
    bool limit_reached = false;
    bool head_timed_out = false;
    bool read_timed_out = false;
    bool guard_refused = false;

    Clock::time_point now() const { return policy->now ? policy->now() : Clock::now(); }
};

// Sees the address curl is really about to use. This is the check that covers URLs with a literal
// IP address, which skip the lookup and its filter. Addresses of this machine's own interfaces are
// refused even when they are public.
curl_socket_t open_guarded_socket(void* data, curlsocktype, curl_sockaddr* address) {
    auto& hop = *static_cast<Hop*>(data);
    auto ip = address_of(&address->addr);
    if (ip && hop.policy->before_connect) hop.policy->before_connect(*ip);
    const bool local = ip && std::find(hop.local_addresses.begin(), hop.local_addresses.end(), ip->unmapped()) !=
                                 hop.local_addresses.end();
    if (!ip || local || !hop.policy->is_public(*ip)) {
        // curl may still try another pinned address after this refusal, so the flag matters only
        // if no head arrives in the end.
        hop.guard_refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A status line starts a new head. Interim answers such as 100 come before the final one
        // on the same connection, and their headers must not mix with it.
        hop.head.headers.clear();
        const std::size_t space = line.find(' ');
        hop.head.status = 0;
        if (space != std::string_view::npos && space + 4 <= line.size()) {
            // In "HTTP/1.1 204 No Content" the space is at index 8, so the three characters from
            // index 9 give 204.
            hop.head.status = static_cast<std::uint16_t>(std::atoi(std::string(line.substr(space + 1, 3)).c_str()));
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        // The blank line after a 1xx answer does not end the head; the final status line is still
        // to come.
        if (hop.head.status >= 100 && hop.head.status < 200) return n;
        hop.head_done = true;
        hop.last_data = hop.now();
        // A redirect status without a Location header falls through and is delivered as a normal
        // response.
        if (is_followed_redirect(hop.head.status) && hop.head.header("location")) {
            hop.redirect = true;
            // Returning less than was offered makes curl abort, which spares reading a body nobody
            // wants. The flag set before it lets run_hop() treat that as success.
            return 0;
        }
        if (hop.request->wants_body && !hop.request->wants_body(hop.head)) {
            hop.declined = true;
            return 0;
        }
        // One allocation for an announced body instead of a series of copies.
        if (auto length = hop.head.content_length()) {
            // Capped at the body limit, so an announced length cannot reserve more than the body
            // may hold.
            hop.body.reserve(std::min<std::uint64_t>(*length, hop.request->max_body_bytes));
        }
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Names are stored in lower case because RemoteHead::header() compares exactly with a
        // lower-case name.
        hop.head.headers.emplace_back(ascii_lowercase(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t n = size * count;
    hop.last_data = hop.now();
    // The inner min keeps the unsigned subtraction from wrapping. With a limit of 100 and 90 bytes
    // held, a piece of 30 adds 10 and stops the transfer; a piece of exactly 10 is accepted, and
    // only further data stops it.
    const std::size_t room = hop.request->max_body_bytes - std::min(hop.body.size(), hop.request->max_body_bytes);
    hop.body.append(data, std::min(n, room));
    if (hop.body.size() >= hop.request->max_body_bytes) {
        hop.limit_reached = true;
        return n == room ? n : 0;
    }
    return n;
}

// Called about once a second even while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& hop = *static_cast<Hop*>(user);
    // A nonzero return aborts the transfer, so a shutdown need not wait for a slow server.
    if (process_shutting_down()) return 1;
    const auto now = hop.now();
    if (!hop.head_done) {
        // Until the head is complete, the request limit runs from the start of the chain.
        // Afterwards the same limit bounds the silence between pieces of data, and the whole limit
        // bounds the total.
        if (now - hop.fetch_start > hop.limits->request) hop.head_timed_out = true;
        return hop.head_timed_out ? 1 : 0;
    }
    if (now - hop.last_data > hop.limits->request || now - hop.fetch_start > hop.limits->whole) {
        hop.read_timed_out = true;
        return 1;
    }
    return 0;
}

// Builds curl's "host:port:address,address" form. IPv6 addresses are put in brackets because
// colons already separate the fields.
std::string resolve_entry(const Url& url, const std::vector<IpAddress>& addresses) {
    std::string entry = url.host + ":" + std::to_string(url.effective_port()) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) entry += ",";
        const IpAddress& a = addresses[i];
        entry += a.family == IpAddress::Family::V6 ? "[" + a.text() + "]" : a.text();
    }
    return entry;
}

tl::unexpected<RemoteFailure> failure(Failure kind, std::string text) {
    return tl::unexpected<RemoteFailure>(RemoteFailure{kind, std::move(text)});
}

std::string sending_error(const Url& url, std::string_view reason) {
    return "error sending request for url (" + url.href() + "): " + std::string(reason);
}

using HopResult = tl::expected<Hop, RemoteFailure>;

// One request of the chain: the pinned lookup, the guarded connection, the
// head and, unless it is a redirect or declined, the body.
HopResult run_hop(const Url& url, const RemoteRequest& request, const RemoteLimits& limits,
                  const RemotePolicy& policy, Clock::time_point fetch_start) {
    Hop hop;
    hop.request = &request;
    hop.limits = &limits;
    hop.policy = &policy;
    hop.fetch_start = fetch_start;
    hop.head.url = url.href();
    hop.local_addresses = policy.local_addresses ? policy.local_addresses() : std::vector<IpAddress>{};
    const Clock::time_point head_deadline = fetch_start + limits.request;

    std::unique_ptr<curl_slist, ListFree> pinned;
    // Only names are looked up; for a literal address nothing is pinned and open_guarded_socket()
    // decides alone.
    if (url.host_kind == Url::HostKind::Domain) {
        bool timed_out = false;
        auto found = lookup_until(policy, url.host, head_deadline, timed_out);
        if (timed_out) return failure(Failure::Timeout, "operation timed out");
        if (!found) return failure(Failure::Send, sending_error(url, found.error().text));
        std::vector<IpAddress> kept;
        for (const IpAddress& a : *found) {
            // A host with mixed addresses stays usable through its public ones; it is refused only
            // if none are left.
            if (policy.is_public(a)) kept.push_back(a);
        }
        if (kept.empty()) return failure(Failure::Send, sending_error(url, remote_message::kNotPublic));
        // With the addresses pinned, curl does not resolve the name again, so a second DNS answer
        // cannot differ from the one just checked.
        curl_slist* list = curl_slist_append(nullptr, resolve_entry(url, kept).c_str());
        if (list == nullptr) return failure(Failure::Send, sending_error(url, "out of memory"));
        pinned.reset(list);
    }
    std::unique_ptr<curl_slist, ListFree> headers;
    for (const std::string& line : request.header_lines) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return failure(Failure::Send, sending_error(url, "out of memory"));
        // Appending to a list that is not empty returns the same head pointer. Ownership has to be
        // released first, or reset() would free the very list it is given. If appending fails,
        // `headers` still owns the old list.
        headers.release();
        headers.reset(grown);
    }

    // Declared after both lists so that it is destroyed before them; curl does not copy these
    // lists and needs them as long as the handle uses them.
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return failure(Failure::Send, sending_error(url, "no transfer handle"));
    CURL* e = easy.get();
    // At least 1 ms, because curl reads a timeout of 0 as its default or as no limit, the opposite
    // of a deadline already passed.
    const auto remaining = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline - hop.now()).count()));
    const auto whole_left = std::max<long>(
        1, static_cast<long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(fetch_start + limits.whole - hop.now()).count()));
    const std::string href = url.href();
    bool set = true;
    // The first option that fails turns `set` false and skips the rest, so the single check after
    // the last option covers them all.
    auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(e, option, value) == CURLE_OK; };
    opt(CURLOPT_URL, href.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself: each target has to pass redirect_policy() and a
    // lookup of its own.
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy overrides the proxy variables of the environment. Through a proxy, the socket
    // callback would see the proxy's address instead of the target's.
    opt(CURLOPT_PROXY, "");
    opt(CURLOPT_NOPROXY, "*");
    // The body stays as the server sent it, so a compressed one arrives compressed and the size
    // limit counts those bytes.
    opt(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    opt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    opt(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for timeouts, which would not suit a program with several
    // threads.
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_USERAGENT, kRemoteUserAgent.data());
    // Larger reads than the 16 KiB default, as the curl tool makes them.
    opt(CURLOPT_BUFFERSIZE, 256L * 1024);
    opt(CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(static_cast<long>(limits.connect.count()), remaining));
    // A backstop behind the progress checks, which decide the failure's kind.
    opt(CURLOPT_TIMEOUT_MS, whole_left);
    if (policy.extra_ca_file) opt(CURLOPT_CAINFO, policy.extra_ca_file->c_str());
    if (pinned) opt(CURLOPT_RESOLVE, pinned.get());
    opt(CURLOPT_OPENSOCKETFUNCTION, &open_guarded_socket);
    opt(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&hop));
    opt(CURLOPT_HTTPHEADER, headers.get());
    opt(CURLOPT_HEADERFUNCTION, &on_header);
    opt(CURLOPT_HEADERDATA, static_cast<void*>(&hop));
    opt(CURLOPT_WRITEFUNCTION, &on_body);
    opt(CURLOPT_WRITEDATA, static_cast<void*>(&hop));
    // curl calls the progress function only when this is off, and the time limits and shutdown
    // check depend on it.
    opt(CURLOPT_NOPROGRESS, 0L);
    opt(CURLOPT_XFERINFOFUNCTION, &on_progress);
    opt(CURLOPT_XFERINFODATA, static_cast<void*>(&hop));
    opt(CURLOPT_HTTPGET, 1L);
    if (!set) return failure(Failure::Send, sending_error(url, "the transfer could not be set up"));

    const CURLcode code = curl_easy_perform(e);
    // Stops made on purpose come back as curl errors too, so the flags are tested before the code
    // is taken as a failure. A body cut at its limit therefore counts as a success.
    if (code == CURLE_OK || hop.redirect || hop.declined || hop.limit_reached) return hop;
    // Before the head is complete a failure is a Timeout or Send; after it, even a timeout is
    // reported as Read.
    if (!hop.head_done) {
        if (hop.head_timed_out || code == CURLE_OPERATION_TIMEDOUT) {
            return failure(Failure::Timeout, "operation timed out");
        }
        if (hop.guard_refused) return failure(Failure::Send, sending_error(url, remote_message::kNotPublic));
        return failure(Failure::Send, sending_error(url, curl_easy_strerror(code)));
    }
    const std::string reason =
        hop.read_timed_out || code == CURLE_OPERATION_TIMEDOUT ? "operation timed out" : curl_easy_strerror(code);
    return failure(Failure::Read, "error decoding response body: " + reason);
}

}  // namespace

std::optional<std::string> RemoteHead::header(std::string_view lower_name) const {
    std::optional<std::string> found;
    for (const auto& [name, value] : headers) {
        // The last header of a name wins, as the loop does not stop at the first match.
        if (name == lower_name) found = value;
    }
    return found;
}

std::optional<std::uint64_t> RemoteHead::content_length() const {
    auto value = header("content-length");
    // Nineteen digits always fit into 64 unsigned bits, so stoull cannot throw; longer values and
    // those with other characters count as no length.
    if (!value || value->empty() || value->size() > 19) return std::nullopt;
    if (!std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::stoull(*value);
}

RemotePolicy system_remote_policy() {
    RemotePolicy policy;
    policy.is_public = is_public_ip;
    policy.lookup = system_lookup;
    policy.local_addresses = system_local_addresses;
    return policy;
}

// Runs the lookup on the calling thread without a time limit, unlike lookup_until(). A failed
// lookup is passed on, and a success holds at least one address.
Result<std::vector<IpAddress>> resolve_public_addresses(const std::string& host, const RemotePolicy& policy) {
    auto found = TRY(policy.lookup ? policy.lookup(host) : system_lookup(host));
    std::vector<IpAddress> kept;
    for (const IpAddress& a : found) {
        if (policy.is_public(a)) kept.push_back(a);
    }
    if (kept.empty()) return fail(std::string(remote_message::kNotPublic));
    return kept;
}

Result<void> redirect_policy(const Url& target, const std::vector<std::string>& previous, const IsPublicIp& is_public) {
    // The target is judged before the chain's length, so a refused target on an overlong chain
    // reports the unsupported redirect.
    if (!is_plain_http_url(target) || !is_public_host(target, is_public)) return fail(std::string(kUnsupportedRedirect));
    if (previous.size() >= kMaxRedirectChain) return fail(std::string(kTooManyRedirects));
    return {};
}

Result<void> check_remote_client_available() { return init_curl_once(); }

tl::expected<RemoteResponse, RemoteFailure> fetch_remote(const RemoteRequest& request, const RemoteLimits& limits,
                                                         const RemotePolicy& given) {
    // Copied so that missing functions can be filled in; run_hop() calls both without testing
    // them.
    RemotePolicy policy = given;
    if (!policy.lookup) policy.lookup = system_lookup;
    if (!policy.is_public) policy.is_public = is_public_ip;
    if (!init_curl_once()) return failure(Failure::Send, "the HTTP client is unavailable");
    auto url = parse_url(request.url);
    if (!url) return failure(Failure::Send, "builder error: relative URL without a base");
    // A fragment is meant for the client alone, so it is left out of the request and of the chain.
    url->fragment.reset();
    const Clock::time_point start = policy.now ? policy.now() : Clock::now();
    std::vector<std::string> chain;
    while (true) {
        HopResult ran = run_hop(*url, request, limits, policy, start);
        if (!ran) return tl::unexpected<RemoteFailure>(std::move(ran.error()));
        Hop& hop = *ran;
        if (!hop.redirect) {
            RemoteResponse response;
            response.head = std::move(hop.head);
            // False tells the caller that wants_body turned the body down, as opposed to a body
            // that was empty.
            response.body_read = !hop.declined;
            response.body = std::move(hop.body);
            return response;
        }
        chain.push_back(url->href());
        // The header is present because on_header() sets `redirect` only when it found one. A
        // relative location is resolved against the current URL, so `url` must stay unchanged
        // until the target is accepted.
        auto target = parse_url(*hop.head.header("location"), &*url);
        auto followed = target ? redirect_policy(*target, chain, policy.is_public)
                               : Result<void>(fail(std::string(kUnsupportedRedirect)));
        if (!followed) return failure(Failure::Redirect, followed.error().text);
        target->fragment.reset();
        url = std::move(target);
    }
}

}  // namespace pw
