#pragma once
// What the canvas tests share: a signed-in person reachable as the desktop
// program (bearer, through its own HTTP client) and as the web edition
// (cookie), small valid canvas descriptions, and commit bodies.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud_contract/contract_fixture.h"

namespace pw::testing {

inline const std::string kApi = "/api/cloud/v1";

enum class Via { Desktop, Web };
inline const char* via_name(Via via) { return via == Via::Desktop ? "desktop" : "web"; }

struct Answer {
    int status = 0;
    Json body;
    std::optional<std::string> etag;
    std::string error;

    std::string code() const { return body.is_object() ? body.value("code", std::string()) : std::string(); }
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct Person {
    std::string account;
    std::string credential;
    std::unique_ptr<WebClient> web;

    Answer call(Via via, const std::string& method, const std::string& path,
                const std::optional<Json>& body = std::nullopt, const HeaderPairs& headers = {}) const;
};

// A canvas description that both editions accept; media items name their
// stored names.
Json project_of(const std::string& id, const std::string& name, const std::vector<std::string>& media = {});

struct Binding {
    std::string local_asset_id;
    std::string asset_id;
    std::int64_t bytes = 0;
};

Json manifest_of(const std::string& canvas_id, const Json& project, const std::vector<Binding>& bindings = {});

Json commit_body(const std::string& mutation_id, const std::optional<std::string>& base, const Json& manifest);

// If-None-Match "*" without a base, else If-Match with the quoted base.
HeaderPairs precondition_for(const std::optional<std::string>& base);

std::string new_uuid();

// An asset of the given bytes uploaded through the web edition's routes
// (one part); completed unless told otherwise. The binding names a fresh
// stored name for it.
Binding upload_asset(const Person& p, const std::string& bytes, bool complete = true);

// A description whose compact JSON is exactly `bytes` long, padded in text
// items of at most 2 MiB of content each.
Json project_of_size(const std::string& id, std::size_t bytes);

}  // namespace pw::testing
