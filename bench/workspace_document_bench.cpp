// Reading a stored workspace (parse + every rule) and writing its stored form
// again, on a document just under the 32 MiB limit: what a load, a save and
// a backup listing each pay per document.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "storage/canonical_json.h"
#include "storage/workspace_document.h"

namespace {

// Appending avoids a false -Wrestrict of GCC 12 on literal + std::string.
template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (out += ... += parts);
    return out;
}

pw::Json item(int canvas, int index) {
    const std::string id = cat("c", std::to_string(canvas), "-i", std::to_string(index));
    pw::Json item = {{"id", id},          {"type", "text"},      {"title", cat("Note ", id)},
                     {"createdAt", "2026-01-02T03:04:05.678Z"},  {"x", index * 12.5},
                     {"y", -index * 0.3},  {"width", 280},        {"height", 220},
                     {"fill", "#ffffff"}, {"textColor", "#000000"}, {"fontSize", 24}};
    const std::string heading = cat("Note ", std::to_string(index), ": ");
    const std::string body = cat("第", std::to_string(index), "条笔记, mixed text 😀 ", std::to_string(index * 1.0625));
    item["content"] = cat(heading, body);
    item["textRuns"] = pw::Json::array({{{"text", heading}, {"bold", true}}, {{"text", body}}});
    if (index % 7 == 0) {
        item["groupId"] = cat("g", std::to_string(index / 7));
    }
    return item;
}

// Canvases of 20,000 items until the stored form nears the limit, then the
// last note padded so the text lands 64 bytes below it.
std::string document_near_limit() {
    pw::Json projects = pw::Json::array();
    std::size_t approx = 0;
    for (int canvas = 0; approx < pw::kMaxWorkspaceTextBytes - 600'000; ++canvas) {
        pw::Json items = pw::Json::array();
        for (int i = 0; i < 20'000 && approx < pw::kMaxWorkspaceTextBytes - 600'000; ++i) {
            items.push_back(item(canvas, i));
            approx += pw::write_canonical_json(items.back()).size() + 1;
        }
        projects.push_back({{"id", cat("c", std::to_string(canvas))}, {"name", cat("Canvas ", std::to_string(canvas))},
                            {"createdAt", "2026-01-02T03:04:05.678Z"}, {"updatedAt", "2026-01-02T03:04:05.678Z"},
                            {"viewport", {{"x", 80}, {"y", 80}, {"zoom", 1}}}, {"items", std::move(items)}});
    }
    pw::Json doc = {{"schemaVersion", 2}, {"activeProjectId", "c0"}, {"projects", std::move(projects)}};
    auto& pad = doc["projects"].back()["items"].back();
    pad.erase("textRuns");
    pad["content"] = "";
    const std::size_t size = pw::write_canonical_json(doc).size();
    pad["content"] = std::string(pw::kMaxWorkspaceTextBytes - size - 64, 'p');
    return pw::write_canonical_json(doc);
}

const std::string& stored_text() {
    static const std::string text = [] {
        std::string t = document_near_limit();
        if (auto parsed = pw::parse_workspace_text(t); !parsed) {
            std::cerr << "generated document is refused: " << parsed.error().text << '\n';
            std::abort();
        }
        return t;
    }();
    return text;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stored_text().size()));
    state.counters["document_MiB"] = static_cast<double>(stored_text().size()) / (1 << 20);
}

void BM_ParseValidateWrite(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = pw::parse_workspace_text(stored_text());
        std::string again = pw::write_canonical_json(*doc);
        benchmark::DoNotOptimize(again.data());
    }
    set_bytes(state);
}

void BM_ValidateOnly(benchmark::State& state) {
    const pw::Json doc = pw::parse_json(stored_text()).value();
    for (auto _ : state) {
        auto ok = pw::validate_workspace(doc);
        benchmark::DoNotOptimize(ok);
    }
    set_bytes(state);
}

void BM_WriteOnly(benchmark::State& state) {
    const pw::Json doc = pw::parse_json(stored_text()).value();
    for (auto _ : state) {
        std::string text = pw::write_canonical_json(doc);
        benchmark::DoNotOptimize(text.data());
    }
    set_bytes(state);
}

}  // namespace

BENCHMARK(BM_ParseValidateWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOnly)->Unit(benchmark::kMillisecond);
