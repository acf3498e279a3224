#pragma once
// Builds the documents of the shared table of workspace cases
// (testdata/workspace/cases.json); the web suite reads the same file.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace pw::testing {

struct WorkspaceCase {
    std::string name;
    Json document;
    std::optional<std::string> stored_text;  // set for cases read as stored text
    std::string native;                       // "ok" or the message ("*" at the end: a prefix)
    bool web = false;
};

// A JSON file under testdata/ of the source tree (PLUMWEFT_SOURCE_DIR).
Result<Json> load_testdata_json(std::string_view relative_path);

// The whole table file.
Result<Json> load_workspace_table();

Result<WorkspaceCase> build_workspace_case(const Json& base, const Json& row);

// "ok" or the message, against the table's expectation.
bool matches_expectation(const std::string& expected, const std::string& actual);

}  // namespace pw::testing
