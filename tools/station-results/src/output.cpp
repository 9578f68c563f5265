/*
 * Builds the strings that a command prints or writes, and reads whole files into strings; what is
 * built is returned, not written anywhere. Each output form has its own escaping: TextTable passes
 * its cells through TerminalSafe as they are added, DataTable passes header names and cells
 * through CsvField, and pages use Html or ScriptSafeJson. ScriptSafeJson only dumps the document
 * and leaves the escaping to ScriptSafeJsonText, which takes text already dumped.
 */
#include "output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace results {

using nlohmann::json;

std::string Cannot(std::string_view operation, const std::string& file, const std::string& reason) {
    return "Cannot " + std::string(operation) + " \"" + file + "\": " + reason;
}

std::string Reason(int error) { return std::strerror(error); }

std::string ReadTextFile(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw std::runtime_error(Cannot("read file", file, Reason(errno)));
    // stat follows links, so a link to a regular file is read. A directory could be opened as a
    // stream and fail only on reading, and a pipe could block, so both are refused before the
    // open.
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(Cannot("read file", file, "it is not a file"));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(Cannot("read file", file, Reason(errno)));
    std::ostringstream text;
    // An empty file sets the fail bit of `text`, not of `in`, and so gives "" and no error.
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error(Cannot("read file", file, Reason(errno)));
    return text.str();
}

std::string TerminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because bytes from 0x80 up would be negative as signed chars and pass for
        // control characters below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F in UTF-8: the C1 controls (CSI among them).
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += buf;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TextTable::TextTable(std::vector<std::string> header, std::set<std::size_t> left) : m_left(std::move(left)) {
    Add(std::move(header));
}

void TextTable::Add(std::vector<std::string> row) {
    // Escaped before it is stored, so that Text() measures the width that is printed: an ESC byte
    // counts as the four characters of \x1b.
    for (auto& cell : row) cell = TerminalSafe(cell);
    m_rows.push_back(std::move(row));
}

std::string TextTable::Text() const {
    std::vector<std::size_t> width;
    for (const auto& row : m_rows) {
        // Rows may differ in length: the widths grow to the longest one.
        width.resize(std::max(width.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    std::string out;
    for (const auto& row : m_rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(width[i] - row[i].size(), ' ');
            if (i) line += "  ";
            // In a column 5 wide, "ab" becomes "ab" and three spaces when left-aligned, else three
            // spaces and "ab". A left-aligned last cell gets no padding.
            line += m_left.count(i) ? row[i] + (i + 1 < row.size() ? pad : "") : pad + row[i];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

json DataTable::Json() const {
    json out = json::array();
    for (const auto& row : rows) {
        json object = json::object();
        // A short row leaves its missing columns out of the object, not null; cells beyond the
        // columns are dropped.
        for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) object[columns[i]] = row[i];
        out.push_back(std::move(object));
    }
    return out;
}

std::string CsvField(const json& cell) {
    std::string text;
    if (cell.is_null()) return "";
    if (cell.is_string()) {
        text = cell.get<std::string>();
        // Only text cells are changed: the number -5 stays -5, while the string "-5" becomes '-5.
        if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                              text[0] == '\t' || text[0] == '\r')) {
            text.insert(0, "'");
        }
    } else if (cell.is_array()) {
        for (const auto& item : cell) {
            if (!text.empty()) text += ' ';
            text += item.is_string() ? item.get<std::string>() : item.dump();
        }
    } else {
        text = cell.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a"b is written as "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string DataTable::Csv() const {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? "," : "") + CsvField(columns[i]);
    out += "\r\n";
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + CsvField(row[i]);
        out += "\r\n";
    }
    return out;
}

std::string JsonDocument(const json& document) {
    // Without the replace handler, dump throws on invalid UTF-8.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string Html(const std::string& text) {
    std::string out;
    // One pass over the input, so the & of an inserted entity is not escaped again.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string ScriptSafeJson(const json& document) {
    return ScriptSafeJsonText(document.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string ScriptSafeJsonText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    // The text between the characters to escape is copied in one piece.
    std::size_t copied = 0;
    // e2 is the first byte of U+2028 (e2 80 a8) and U+2029 (e2 80 a9), but of many other
    // characters too, such as the euro sign (e2 82 ac).
    for (std::size_t i = text.find_first_of("<>&\xe2"); i != std::string::npos; i = text.find_first_of("<>&\xe2", i + 1)) {
        const char c = text[i];
        // Outside strings JSON has none of these characters, so every one of
        // them stands inside a string, where the escape means the same.
        const char* escape = nullptr;
        std::size_t length = 1;
        if (c == '<') {
            escape = "\\u003c";
        } else if (c == '>') {
            escape = "\\u003e";
        } else if (c == '&') {
            escape = "\\u0026";
        } else if (i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            escape = text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            length = 3;
        }
        // Another character starting with e2: `copied` stays, so it goes out with the next piece.
        if (!escape) continue;
        out.append(text, copied, i - copied);
        out += escape;
        copied = i + length;
        // Stops on the last byte replaced, as the loop searches on from i + 1.
        i += length - 1;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace results
