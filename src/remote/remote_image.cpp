/*
 * Fetches a picture from an address and returns its bytes with a file name. download_remote_image
 * checks the address, then lets a callback judge the response head before the body is wanted, so
 * pages and oversized files are refused early. Both the callback and the later steps end in a
 * message from remote_image_message. The finished body goes through sniff_remote_image, whose
 * extension feeds name_remote_image.
 */
#include "remote/remote_image.h"

#include <algorithm>

#include "assets/picture_probe.h"
#include "core/ascii_text.h"

namespace pw {
namespace {

using namespace remote_image_message;

// The caller must make sure four bytes exist from `at`. Going through unsigned char keeps a byte
// above 0x7F from spreading its sign into the higher bits.
std::uint32_t be32(std::string_view b, std::size_t at) {
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

// The first 16 bytes hold the box size, "ftyp", the major brand and four bytes that are skipped;
// further brands follow in steps of four up to the box size.
bool is_avif(std::string_view b) {
    if (b.size() < 16 || b.substr(4, 4) != "ftyp") return false;
    const std::uint32_t box = be32(b, 0);
    if (box < 16 || box > b.size() || box % 4 != 0) return false;
    auto avif_brand = [](std::string_view brand) { return brand == "avif" || brand == "avis"; };
    if (avif_brand(b.substr(8, 4))) return true;
    // A box of 24 bytes gives brands at 16 and 20. The bound is the box, not the buffer, so bytes
    // after it are not read as brands.
    for (std::size_t at = 16; at + 4 <= box; at += 4) {
        if (avif_brand(b.substr(at, 4))) return true;
    }
    return false;
}

struct Signature {
    std::string_view extension;
    bool (*matches)(std::string_view);
};

// The extension has two uses: it selects the header reader in sniff_remote_image and becomes the
// file ending.
const Signature kSignatures[] = {
    {"png", [](std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }},
    {"jpg", [](std::string_view b) { return b.starts_with("\xff\xd8\xff"); }},
    {"gif", [](std::string_view b) { return b.starts_with("GIF89a") || b.starts_with("GIF87a"); }},
    {"webp", [](std::string_view b) { return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP"; }},
    {"bmp", [](std::string_view b) { return b.starts_with("BM"); }},
};

bool is_visible_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c >= 32 && c <= 126) || c == '\t';
    });
}

}  // namespace

Result<std::string> sniff_remote_image(std::string_view bytes) {
    if (is_avif(bytes)) return std::string("avif");
    const auto signature = std::find_if(std::begin(kSignatures), std::end(kSignatures),
                                        [&](const Signature& s) { return s.matches(bytes); });
    if (signature == std::end(kSignatures)) return fail(std::string(kNotAPicture));
    MemorySource source(bytes);
    // A matching signature only proves the first bytes, so the header must also yield a size; a
    // bare "BM" stops here.
    auto size = read_picture_header(signature->extension, source);
    if (!size) return fail(std::string(kDamaged));
    if (size->width == 0 || size->height == 0) return fail(std::string(kZeroSize));
    return std::string(signature->extension);
}

// Only the path is used, so a dot or slash in the query cannot affect the name. Characters outside
// the kept set are dropped, not replaced.
std::string name_remote_image(const Url& final_url, std::string_view extension) {
    std::string_view path(final_url.path);
    const std::size_t slash = path.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = segment.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? segment : segment.substr(0, dot);
    std::string kept;
    for (char c : stem) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        // Past 80 characters the rest of the stem is ignored; the extension is added afterwards
        // and does not count.
        if (keep && kept.size() < 80) kept += c;
    }
    if (kept.empty()) kept = kDefaultStem;
    return kept + "." + std::string(extension);
}

std::optional<std::string> content_type_essence(const std::optional<std::string>& value) {
    if (!value || !is_visible_header_value(*value)) return std::nullopt;
    // Without a ";" find gives npos and substr takes the whole value.
    return ascii_lowercase(trim_spaces_and_tabs(std::string_view(*value).substr(0, value->find(';'))));
}

Result<DownloadedImage> download_remote_image(std::string_view address, const RemotePolicy& policy,
                                              const RemoteLimits& limits) {
    if (!check_remote_client_available()) return fail(std::string(kClientUnavailable));
    const Url url = TRY(check_remote_url(address, policy.is_public));

    std::optional<std::string> refusal;
    RemoteRequest request;
    request.url = url.href();
    // The extra byte lets a body of 67,108,865 bytes be told from one of exactly 67,108,864, which
    // the size test after the fetch accepts.
    request.max_body_bytes = kMaxRemoteImageBytes + 1;
    // The callback can only answer yes or no, so it leaves its reason in `refusal`, which must
    // outlive the fetch. A missing length or type is no ground for refusal.
    request.wants_body = [&refusal](const RemoteHead& head) {
        if (head.status < 200 || head.status > 299) {
            refusal = std::string(kStatusPrefix) + std::to_string(head.status) + "）";
        } else if (auto length = head.content_length(); length && *length > kMaxRemoteImageBytes) {
            refusal = std::string(kTooLarge);
        } else if (auto type = content_type_essence(head.header("content-type"));
                   type && (*type == "text/html" || *type == "application/xhtml+xml" || *type == "image/svg+xml")) {
            refusal = std::string(kPageType);
        }
        return !refusal;
    };
    auto response = fetch_remote(request, limits, policy);
    if (!response) {
        switch (response.error().kind) {
        case RemoteFailure::Kind::Timeout: return fail(std::string(kTimeout));
        case RemoteFailure::Kind::Redirect: return fail(std::string(kRedirect));
        case RemoteFailure::Kind::Send: return fail(std::string(kSendFailed));
        case RemoteFailure::Kind::Read: return fail(std::string(kReadFailed));
        }
    }
    // Tested before the body is sniffed, so a 404 reports its status and not a wrong format.
    if (refusal) return fail(std::move(*refusal));
    if (response->body.size() > kMaxRemoteImageBytes) return fail(std::string(kTooLarge));
    const std::string extension = TRY(sniff_remote_image(response->body));
    // The name follows the address the response reports, with the checked address as fallback when
    // that one does not parse.
    const auto final_url = parse_url(response->head.url);
    return DownloadedImage{name_remote_image(final_url ? *final_url : url, extension), std::move(response->body)};
}

}  // namespace pw
