/*
 * Builds JSON text by plain string appending, with no tree behind it. Each add() first calls
 * key(), which writes the separator and the quoted name, then appends the value, so a value is
 * never written without its key. Names and string values both go through jsonString(), which walks
 * the text one UTF-8 sequence at a time as utf8SequenceLength() measures it.
 */
#include "job/json.h"

#include <cmath>
#include <cstdio>

namespace kinetrim {

std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Needs i < text.size(). Comparing with the bytes left keeps the loops below inside the text
    // when a sequence is cut off.
    if (n == 0 || n > text.size() - i) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((b(i + k) >> 6) != 2) return 0;
    // The mask strips the length bits of the lead byte: for C3 A9, n is 2, C3 & 1F gives 3, and (3
    // << 6) | 29 gives E9.
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 AF would decode to 2F, below 80), surrogates and values past the
    // Unicode range.
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // Skips one byte only, so valid text after a broken sequence survives: E2 82 41 gives
            // two U+FFFD, then A.
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

JsonObject& JsonObject::add(std::string_view name, const JsonObject& value) {
    key(name);
    // Copies the text as it is now; later additions to value don't show here.
    fields_ += value.text();
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, const std::vector<JsonObject>& values) {
    key(name);
    fields_ += "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) fields_ += ',';
        fields_ += values[i].text();
    }
    fields_ += "]";
    return *this;
}

void JsonObject::key(std::string_view name) {
    // Empty means no field yet, since even an empty name leaves quotes and a colon.
    if (!fields_.empty()) fields_ += ",";
    fields_ += jsonString(name) + ":";
}

JsonObject& JsonObject::add(std::string_view name, std::string_view value) {
    key(name);
    fields_ += jsonString(value);
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, std::uint64_t value) {
    key(name);
    fields_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, std::int64_t value) {
    key(name);
    fields_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, bool value) {
    key(name);
    fields_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::add(std::string_view name, double value) {
    key(name);
    // JSON has no NaN or infinity.
    if (!std::isfinite(value)) {
        fields_ += "null";
        return *this;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", value);
    fields_ += text;
    return *this;
}

JsonObject& JsonObject::addNull(std::string_view name) {
    key(name);
    fields_ += "null";
    return *this;
}

}  // namespace kinetrim
