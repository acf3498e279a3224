// Reads documents as stored texts, one per input line, and answers each on
// one output line with a JSON object: {"verdict": "ok" or the message} plus,
// for an accepted document, "stored": its canonical text. The web UI's suite
// feeds it the documents it generates, so both rule sets judge the same bytes.
#include <iostream>
#include <string>

#include "storage/canonical_json.h"
#include "storage/workspace_document.h"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        auto parsed = pw::parse_workspace_text(line);
        pw::Json answer = pw::Json::object();
        if (parsed) {
            answer["verdict"] = "ok";
            answer["stored"] = pw::write_canonical_json(*parsed);
        } else {
            answer["verdict"] = parsed.error().text;
        }
        std::cout << pw::write_canonical_json(answer) << '\n';
    }
    return std::cout.good() ? 0 : 1;
}
