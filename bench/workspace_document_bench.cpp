// Reading a stored workspace (parse + every rule) and writing its stored form
// again, on documents just under the 32 MiB limit: what a load, a save and a
// backup listing each pay per document. Two documents: canvases full of text
// notes, and a board of mixed items (notes with runs, pictures, links,
// shapes, pen strokes), whose many small values and numbers cost more per
// byte. The documents are built before any timed loop. Goal: 150 MB/s
// (decimal megabytes) for parse, rules and stored form together.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "core/json_document.h"
#include "storage/canonical_json.h"
#include "storage/testing/mixed_workspace.h"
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

std::string checked(std::string text) {
    if (auto parsed = pw::parse_workspace_text(text); !parsed) {
        std::cerr << "generated document is refused: " << parsed.error().text << '\n';
        std::abort();
    }
    return text;
}

const std::string& notes_text() {
    static const std::string text = checked(document_near_limit());
    return text;
}

const std::string& mixed_text() {
    static const std::string text = checked(pw::testing::mixed_workspace_text(pw::kMaxWorkspaceTextBytes - 4096));
    return text;
}

void report(benchmark::State& state, const std::string& text, bool has_goal) {
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(text.size());
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["document_MB"] = static_cast<double>(text.size()) / 1e6;
    if (has_goal) state.SetLabel("goal >= 150 MB/s");
}

const std::string& document_of(const benchmark::State& state) {
    return state.range(0) == 0 ? notes_text() : mixed_text();
}

void BM_ParseValidateWrite(benchmark::State& state) {
    const std::string& text = document_of(state);
    for (auto _ : state) {
        auto stored = pw::read_workspace_text(text);
        benchmark::DoNotOptimize(stored->text.data());
    }
    report(state, text, true);
}

// The share of the JSON reader alone.
void BM_ParseOnly(benchmark::State& state) {
    const std::string& text = document_of(state);
    for (auto _ : state) {
        auto document = pw::JsonDocument::parse(text);
        benchmark::DoNotOptimize(document->get());
    }
    report(state, text, false);
}

}  // namespace

// Argument 0: the text notes; 1: the mixed board.
BENCHMARK(BM_ParseValidateWrite)->ArgName("mixed")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->ArgName("mixed")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
