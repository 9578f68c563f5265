// Reading JSON quickly with simdjson, where a full reading with
// nlohmann/json stands behind it: whatever the quick reading cannot read
// exactly as the full one would, it gives up, and the full reading decides.
#pragma once

#include <optional>
#include <string_view>

#include <simdjson.h>

namespace results::quick_json {

// Thrown where the quick reading gives a line up to the full one.
struct GiveUp {};

// The value of a key written once in the object; none when it is missing.
// A key written twice gives up (nlohmann/json keeps the last one).
inline std::optional<simdjson::dom::element> Find(simdjson::dom::object object, std::string_view name) {
    std::optional<simdjson::dom::element> found;
    for (const auto field : object) {
        if (field.key != name) continue;
        if (found) throw GiveUp{};
        found = field.value;
    }
    return found;
}

// The value of `name` when `e` is an object that holds it (a key written
// twice gives up as above).
inline std::optional<simdjson::dom::element> Find(simdjson::dom::element e, std::string_view name) {
    simdjson::dom::object object;
    if (e.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    return Find(object, name);
}

// An escaped surrogate ("\ud800"): simdjson and nlohmann/json may judge a
// lone one differently, so a text with one is the full reading's.
inline bool HasEscapedSurrogate(std::string_view text) {
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
        if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
    }
    return false;
}

}  // namespace results::quick_json
