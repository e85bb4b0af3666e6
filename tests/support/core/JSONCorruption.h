#pragma once
// Deterministic damage for the readers of JSON replies and stored JSON records: text edits that
// keep the bytes JSON-like (structural characters changed, put in or taken out, pieces repeated,
// the text cut), so a good share of the damaged texts still parse and reach the readers; and
// every value of a document, one at a time, swapped for values of other kinds (null, flags,
// numbers past every integer type, texts of digits, containers, deep nesting). Seed the generator
// with a constant so a failure replays.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace varnu::testing {

inline std::string corruptJSONText(std::string text, std::mt19937& random) {
    static const std::string structural = "{}[]\",:0-9.eE\\ntf ";
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        switch (random() % 6) {
            case 0: text[at] = structural[random() % structural.size()]; break;
            case 1: text.erase(at, 1 + random() % 16); break;
            case 2: text.insert(at, 1, structural[random() % structural.size()]); break;
            case 3: text.resize(at); break;
            case 4: text[at] = static_cast<char>(random()); break;
            default: text.insert(at, text.substr(random() % text.size(), random() % 32)); break;
        }
    }
    return text;
}

// Values of every kind a reader may meet where it expects another one.
inline const std::vector<nlohmann::json>& jsonStrangers() {
    static const std::vector<nlohmann::json> strangers = [] {
        std::vector<nlohmann::json> values{nullptr,
                                           true,
                                           false,
                                           0,
                                           1,
                                           -1,
                                           9223372036854775807LL,
                                           static_cast<std::int64_t>(-9223372036854775807LL - 1),
                                           18446744073709551615ULL,
                                           1e300,
                                           -1e300,
                                           -0.5,
                                           2.5,
                                           "",
                                           "text",
                                           "-1",
                                           "12345678901234567890123",
                                           "\xe4\xb8\xad\r\n\t\"",
                                           nlohmann::json::array(),
                                           nlohmann::json::object(),
                                           nlohmann::json::array({1, "a", nullptr}),
                                           nlohmann::json{{"a", nullptr}}};
        nlohmann::json deep = nlohmann::json::array();
        for (int level = 0; level < 200; ++level) deep = nlohmann::json::array({deep});
        values.push_back(deep);
        return values;
    }();
    return strangers;
}

// Calls `visit` with a copy of `document` in which one value (the document itself left out; at
// any depth, or only its own members and elements when not `nested`) is swapped for one
// stranger (of `strangers`), for every value and every stranger.
inline void forEachValueSwapped(const nlohmann::json& document, const std::function<void(const nlohmann::json&)>& visit,
                                bool nested = true, const std::vector<nlohmann::json>& strangers = jsonStrangers()) {
    std::vector<nlohmann::json::json_pointer> paths;
    std::function<void(const nlohmann::json&, const nlohmann::json::json_pointer&)> collect =
        [&](const nlohmann::json& value, const nlohmann::json::json_pointer& at) {
            if (!at.empty()) paths.push_back(at);
            if (!at.empty() && !nested) return;
            if (value.is_object()) {
                for (auto it = value.begin(); it != value.end(); ++it) collect(it.value(), at / it.key());
            } else if (value.is_array()) {
                for (std::size_t i = 0; i < value.size(); ++i) collect(value[i], at / i);
            }
        };
    collect(document, nlohmann::json::json_pointer());
    for (const auto& path : paths) {
        for (const auto& stranger : strangers) {
            nlohmann::json changed = document;
            changed[path] = stranger;
            visit(changed);
        }
    }
}

}  // namespace varnu::testing
