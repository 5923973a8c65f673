// Machine-read reports: one JSON object per line, built field by field.
//
// Strings are written as valid UTF-8 JSON: control characters as \u00XX,
// bytes that are not UTF-8 as U+FFFD. Fields keep the order they were added
// in; nothing checks that a key is not added twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kinetrim {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

// `text` as a JSON string, with its quotes.
std::string jsonString(std::string_view text);

class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view value);
    JsonObject& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    JsonObject& add(std::string_view key, std::uint64_t value);
    JsonObject& add(std::string_view key, std::int64_t value);
    JsonObject& add(std::string_view key, bool value);
    // With three decimals: seconds, ratios.
    JsonObject& add(std::string_view key, double value);
    JsonObject& addNull(std::string_view key);
    // A nested object, and an array of objects.
    JsonObject& add(std::string_view key, const JsonObject& value);
    JsonObject& add(std::string_view key, const std::vector<JsonObject>& values);

    // "{...}" on one line.
    std::string text() const { return "{" + fields_ + "}"; }

private:
    void key(std::string_view name);
    std::string fields_;
};

}  // namespace kinetrim
