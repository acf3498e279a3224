// Describes canvas descriptions the way the native outbox does, for the end-to-end suites
// that compare a record written by the web edition with the native rules. Reads one JSON
// array of descriptions on standard input and prints one JSON array on standard output:
// {"contentFingerprint", "serializedBytes"} per description, or {"error": text}.

#include <iostream>
#include <iterator>
#include <string>

#include "cloud/outbox/outbox_error.h"
#include "cloud/outbox/outbox_rules.h"
#include "core/json.h"

int main() {
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto parsed = pw::parse_json(input);
    if (!parsed || !parsed->is_array()) {
        std::cerr << "expected one JSON array of descriptions\n";
        return 2;
    }
    pw::Json answers = pw::Json::array();
    for (const pw::Json& description : *parsed) {
        auto snapshot = pw::validate_cloud_description(description);
        if (!snapshot) {
            answers.push_back({{"error", std::string(pw::outbox_error_text(snapshot.error()))}});
            continue;
        }
        answers.push_back({{"contentFingerprint", snapshot->content_fingerprint}, {"serializedBytes", snapshot->serialized_bytes}});
    }
    std::cout << pw::to_json_text(answers) << "\n";
    return 0;
}
