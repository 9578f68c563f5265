// A small JSON reader for tests: enough to read the station's state files
// back and to prove they are well-formed.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace station::testjson {

// Parses a whole JSON text into a tree of values that a test can index by key or position.
// JsonReader walks the text once with a single cursor: Value looks at the next character, calls
// itself for nested arrays and objects, and leaves the cursor just after what it read. Syntax
// errors found on the way throw with the offset. A wrong lookup in the finished tree instead
// records a test failure and gives a null value, so the test goes on. The tree holds its own
// strings and does not need the source text afterwards.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    // Tells which of the members below is filled; the others keep their defaults.
    Kind kind = Kind::Null;
    bool boolean = false;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const {
        // Static, because the caller gets a reference that has to outlive this call. It is a Null
        // value, so a chained lookup such as j["a"]["b"] adds a further failure instead of
        // crashing.
        static const Json missing;
        const auto it = fields.find(key);
        if (kind != Kind::Object || it == fields.end()) {
            ADD_FAILURE() << "no field '" << key << "'";
            return missing;
        }
        return it->second;
    }
    const Json& operator[](std::size_t i) const {
        static const Json missing;
        if (kind != Kind::Array || i >= items.size()) {
            ADD_FAILURE() << "no element " << i;
            return missing;
        }
        return items[i];
    }
    // Asks without recording a failure, and is false for anything but an object, whose fields
    // alone are filled.
    bool Has(const std::string& key) const { return fields.count(key) != 0; }
};

// Keeps a view of the text, which must outlive the reader. The cursor is not set back, so a reader
// serves for one document.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : m_text(text) {}

    Json ReadDocument() {
        Json value = Value();
        Blanks();
        // Blanks may follow the value, nothing else: "{} x" fails at offset 3.
        if (m_at != m_text.size()) Fail("text after the value");
        return value;
    }

private:
    // Does not return, so callers need no return or break after it.
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(m_at));
    }
    void Blanks() {
        while (m_at < m_text.size() && std::string_view(" \t\r\n").find(m_text[m_at]) != std::string_view::npos) ++m_at;
    }
    // Skips blanks first, and leaves them skipped even when the character is not there.
    bool Take(char c) {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail(std::string("expected '") + c + "'");
    }
    // Moves the cursor only on a match. It does not look at what follows: in "truex" the word is
    // taken and the x is refused by the caller.
    bool Word(std::string_view w) {
        if (m_text.substr(m_at, w.size()) != w) return false;
        m_at += w.size();
        return true;
    }
    Json Value() {
        Blanks();
        Json v;
        if (m_at >= m_text.size()) Fail("unexpected end");
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            v.kind = Json::Kind::Object;
            // The empty object is settled here because the loop demands a key each time round.
            // That also refuses a comma before the closing brace.
            if (Take('}')) return v;
            do {
                Blanks();
                const std::string key = String();
                Expect(':');
                // emplace does not replace an existing field, so its false result reveals a
                // repeated key.
                if (!v.fields.emplace(key, Value()).second) Fail("duplicate key " + key);
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++m_at;
            v.kind = Json::Kind::Array;
            if (Take(']')) return v;
            do {
                v.items.push_back(Value());
            } while (Take(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = String();
        } else if (Word("true") || Word("false")) {
            v.kind = Json::Kind::Bool;
            // The cursor stands just after the word: "true" ends in "ue", "false" in "se".
            v.boolean = m_text[m_at - 1] == 'e' && m_text[m_at - 2] == 'u';
        } else if (Word("null")) {
        } else {
            // Whole numbers only. Of "1.5" the 1 is read, and the point is then refused by the
            // caller.
            std::size_t end = m_at;
            if (end < m_text.size() && m_text[end] == '-') ++end;
            while (end < m_text.size() && m_text[end] >= '0' && m_text[end] <= '9') ++end;
            if (end == m_at) Fail("unexpected character");
            v.kind = Json::Kind::Number;
            // A number too large for long long leaves as stoll's own std::out_of_range.
            v.number = std::stoll(std::string(m_text.substr(m_at, end - m_at)));
            m_at = end;
        }
        return v;
    }
    // A string; \u escapes below U+0100 become that byte (the station's
    // text is 8-bit), others a '?'.
    std::string String() {
        if (m_at >= m_text.size() || m_text[m_at] != '"') Fail("expected a string");
        ++m_at;
        std::string out;
        for (;;) {
            if (m_at >= m_text.size()) Fail("unterminated string");
            const char c = m_text[m_at++];
            if (c == '"') return out;
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) Fail("raw control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) Fail("unterminated escape");
            const char e = m_text[m_at++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Checked first because substr would quietly return fewer than four digits at the
                // end of the text.
                if (m_at + 4 > m_text.size()) Fail("short \\u escape");
                const unsigned code = static_cast<unsigned>(std::stoul(std::string(m_text.substr(m_at, 4)), nullptr, 16));
                m_at += 4;
                // A character written as a surrogate pair is two escapes, and so becomes two
                // question marks.
                out += code < 0x100 ? static_cast<char>(code) : '?';
                break;
            }
            default: Fail("unknown escape");
            }
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

}  // namespace station::testjson
