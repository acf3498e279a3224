/*
 * Builds the requests and canvas data that the canvas tests send, and brings the answers of two
 * different clients into one shape. A test makes a project, wraps it in a manifest and then in a
 * commit body, and sends it with a precondition made from the same base revision. Media needs an
 * upload first, because the binding in the manifest carries the asset id that the service gave
 * out. The JSON builders keep no state, and requests go out through the person passed in.
 */
#include "cloud_contract/canvas_support.h"

#include "core/random.h"
#include "core/sha256.h"

namespace pw::testing {

Answer Person::call(Via via, const std::string& method, const std::string& path, const std::optional<Json>& body,
                    const HeaderPairs& headers) const {
    Answer answer;
    if (via == Via::Desktop) {
        NativeAnswer a = CloudContract::native_api(method, path, body, credential, headers);
        answer.status = a.status;
        answer.body = std::move(a.body);
        answer.etag = std::move(a.etag);
        answer.error = std::move(a.error);
        return answer;
    }
    // Unlike the desktop branch, no credential is passed here: the WebClient must already hold a
    // signed-in session.
    WebClient::Headers lines = {"X-Plumweft-CSRF: 1"};
    if (body) lines.push_back("Content-Type: application/json");
    for (const auto& [name, value] : headers) lines.push_back(name + ": " + value);
    const WebAnswer a = web->send(method, kApi + path, body ? to_json_text(*body) : "", lines);
    answer.status = int(a.status);
    // A body that does not parse as JSON becomes null instead of failing here, so callers should
    // check the status before they read members.
    answer.body = a.json().value_or(Json());
    if (a.headers.count("etag")) answer.etag = a.header("etag");
    answer.error = a.transport_error;
    return answer;
}

Json project_of(const std::string& id, const std::string& name, const std::vector<std::string>& media) {
    Json items = Json::array();
    items.push_back({{"id", "note-1"},
                     {"type", "text"},
                     {"title", "Note"},
                     {"createdAt", "2026-01-01T00:00:00.000Z"},
                     {"x", 10},
                     {"y", 20},
                     {"width", 100},
                     {"height", 40},
                     {"content", "hello"}});
    int n = 0;
    for (const auto& stored : media) {
        items.push_back({{"id", "image-" + std::to_string(++n)},
                         {"type", "image"},
                         {"title", "Picture"},
                         {"createdAt", "2026-01-01T00:00:00.000Z"},
                         {"x", 0},
                         {"y", 0},
                         {"width", 64},
                         {"height", 64},
                         {"assetId", stored}});
    }
    // The timestamps are fixed so that equal arguments give equal JSON, which tests rely on when
    // they compare bodies and byte counts.
    return {{"id", id},
            {"name", name},
            {"createdAt", "2026-01-01T00:00:00.000Z"},
            {"updatedAt", "2026-01-02T00:00:00.000Z"},
            {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1}}},
            {"items", items}};
}

Json manifest_of(const std::string& canvas_id, const Json& project, const std::vector<Binding>& bindings) {
    Json assets = Json::array();
    for (const auto& b : bindings) {
        assets.push_back({{"localAssetId", b.local_asset_id}, {"assetId", b.asset_id}, {"bytes", b.bytes}});
    }
    return {{"syncProtocolVersion", 1},
            {"contentSchemaVersion", 3},
            {"canvasId", canvas_id},
            {"project", project},
            {"assets", assets}};
}

Json commit_body(const std::string& mutation_id, const std::optional<std::string>& base, const Json& manifest) {
    return {{"mutationId", mutation_id}, {"baseRevision", base ? Json(*base) : Json(nullptr)}, {"manifest", manifest}};
}

HeaderPairs precondition_for(const std::optional<std::string>& base) {
    if (!base) return {{"If-None-Match", "*"}};
    return {{"If-Match", "\"" + *base + "\""}};
}

std::string new_uuid() { return random_uuid_v4(system_random()); }

Binding upload_asset(const Person& p, const std::string& bytes, bool complete) {
    const Answer reserved = p.call(Via::Web, "POST", "/assets/uploads",
                                   Json{{"mutationId", new_uuid()}, {"bytes", bytes.size()}});
    EXPECT_EQ(reserved.status, 201) << reserved.body.dump();
    const std::string upload = reserved.body.value("uploadId", "");
    // Sent through the WebClient directly, because call() would turn the body into JSON text and
    // the part must arrive as raw bytes that match the hash.
    const WebAnswer part = p.web->send("PUT", kApi + "/assets/uploads/" + upload + "/parts/1", bytes,
                                       {"Content-Type: application/octet-stream", "X-Plumweft-CSRF: 1",
                                        "X-Content-SHA256: " + sha256_hex(bytes)});
    EXPECT_EQ(part.status, 200) << part.body;
    if (complete) {
        const Answer done = p.call(Via::Web, "POST", "/assets/uploads/" + upload + "/complete", Json::object());
        EXPECT_EQ(done.status, 200) << done.body.dump();
    }
    // The local name is made up here and plays no part in the upload; only a manifest ties it to
    // the asset id.
    return Binding{new_uuid() + ".png", reserved.body.value("assetId", ""), std::int64_t(bytes.size())};
}

Json project_of_size(const std::string& id, std::size_t bytes) {
    constexpr std::size_t kContentBytes = 2'097'152;
    Json project = project_of(id, "Large");
    const Json note = project["items"][0];
    project["items"] = Json::array();
    // Starts from the length with an empty item list, so each item adds just its own text and,
    // after the first, one comma.
    std::size_t size = to_json_text(project).size();
    for (int n = 0; size < bytes; ++n) {
        Json item = note;
        item["id"] = "pad-" + std::to_string(n);
        item["content"] = "";
        const std::size_t overhead = to_json_text(item).size() + (project["items"].empty() ? 0 : 1);
        if (size + overhead > bytes) break;
        // The letter p needs no JSON escape, so one character is one byte. For 8,388,608 bytes,
        // three items get the full 2,097,152 characters and the fourth gets what is left after the
        // fixed text, a little less, which lands exactly on the target.
        item["content"] = std::string(std::min(kContentBytes, bytes - size - overhead), 'p');
        size += overhead + item["content"].get_ref<const std::string&>().size();
        project["items"].push_back(std::move(item));
    }
    return project;
}

}  // namespace pw::testing
