// Rendering the answers of the commands three ways: as text for people (a
// terminal), as JSON and as CSV for scripts. A command computes its answer
// once and hands it to one of these.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace results {

// Text that can go to a terminal: control characters (C0, DEL and the C1
// range, which could move the cursor or rewrite the screen) shown escaped as
// \xHH or \u00HH. Station names and serials come from settings files and
// devices, so every name printed as text goes through this.
std::string TerminalSafe(std::string_view text);

// A file error worded as the station words them:
// Cannot <operation> "<file>": <reason>
std::string Cannot(std::string_view operation, const std::string& file, const std::string& reason);
// The text of an errno value ("No such file or directory").
std::string Reason(int error);
// The whole of a file, or std::runtime_error worded as Cannot("read file",
// file, why): missing, not a regular file, unreadable.
std::string ReadTextFile(const std::string& file);

// A text table with columns padded to their widest cell: the first
// left-aligned, the others right-aligned unless marked left. Every cell is
// made TerminalSafe.
class TextTable {
public:
    explicit TextTable(std::vector<std::string> header, std::set<std::size_t> left = {0});
    void Add(std::vector<std::string> row);
    std::string Text() const;

private:
    std::set<std::size_t> m_left;
    std::vector<std::vector<std::string>> m_rows;
};

// A table for scripts: named columns, each cell a JSON scalar (null, number,
// string or bool); an array cell is written to CSV as its items joined by
// spaces.
struct DataTable {
    std::vector<std::string> columns;
    std::vector<std::vector<nlohmann::json>> rows;

    // An array of objects, one per row, keyed by the column names.
    nlohmann::json Json() const;
    // RFC 4180: a header line, then one line per row, CRLF line ends, fields
    // quoted where needed. A text cell that a spreadsheet would take for a
    // formula (starting with = + - @, a tab or a carriage return) is written
    // with a leading ' so that opening the file runs nothing.
    std::string Csv() const;
};

// One CSV field as DataTable::Csv writes it.
std::string CsvField(const nlohmann::json& cell);

// A JSON document for stdout: indented, invalid UTF-8 replaced, a final
// line feed.
std::string JsonDocument(const nlohmann::json& document);

// JSON that can stand inside an HTML <script> element: compact, with <, >,
// & and the line separators U+2028 and U+2029 written as \u escapes, so that
// no text in it can end the element, open a comment or break the script.
std::string ScriptSafeJson(const nlohmann::json& document);
// The same of a compact JSON text (as nlohmann::json::dump writes it).
std::string ScriptSafeJsonText(const std::string& text);

// Text as HTML text or a quoted attribute's value: & < > " ' escaped.
std::string Html(const std::string& text);

}  // namespace results
