// The private-profile reader and the settings integer conversion.
//
// Reading rules, as GetPrivateProfileStringA applies them. The Windows tests
// of the profile functions, the documented behaviour and Wine's implementation
// settle most of them; the rest are marked "(unsettled)" with the reason for
// the choice and, where Wine 8 answers otherwise, what it answers.
//
//  1. Encoding. A file that starts with the bytes FF FE is UTF-16LE: the mark
//     is dropped and the text is converted to the ANSI code page, taken as
//     Windows-1252. Characters outside it become '?' (Windows and Wine pick a
//     similar-looking character where a best-fit one exists, e.g. 'O' for
//     Greek Omega; that is not modelled). A file that starts with the UTF-8
//     byte-order mark EF BB BF (Notepad's "UTF-8") has the mark dropped; the
//     rest is taken as it is, like any other file: ANSI bytes. Here the
//     station departs from Windows 10, whose call keeps the three bytes in
//     front of the first line, so that a section header there is lost (Wine
//     skips the mark); the Windows station answers such a file from this
//     reader. A UTF-16BE mark is not recognised (Windows 10 does not; Wine
//     does).
//  2. Lines end at CR LF, LF or a lone CR; a run of CRs and LFs is one line end,
//     so empty lines vanish.
//  3. Blanks are tab, LF, VT, FF, CR, space and Ctrl-Z (an old DOS
//     end-of-file mark). Each line has its blanks at both ends removed.
//     (unsettled: Windows surely counts space and tab; the others follow Wine.)
//  4. A line starting with '[' and holding a ']' opens a section whose name is
//     the text between the '[' and the last ']' on the line, blanks removed at
//     both ends; text after that ']' is ignored. A line starting with '['
//     without any ']' is no section header and is read as a key line.
//  5. Only the first section of the requested name counts: a second section of
//     the same name further down is never read. (unsettled: Wine does so, and
//     it matches the usual account of Windows.)
//  6. A line starting with ';' is a comment, never a key. (Wine keeps it as a
//     key whose name starts with ';', which only matters for names starting
//     with ';'.) '#' starts no comment, and there are no comments after a
//     value: "20 ; twenty" is the value.
//  7. A key line is split at its first '='. The name is the text before it,
//     the value the text after it, each with blanks removed at both ends; the
//     value may hold further '=' characters. A line without '=' is not a key,
//     and a later line of the same name is found past it. (unsettled: Wine
//     makes such a line hide later lines of its name and answers with the
//     default.)
//  8. Key lines before the first section header belong to no section and are
//     never found; an explicit "[]" is a section with the empty name (the
//     Windows tests show this; Wine finds the lines before the first header
//     when asked for the empty section name).
//  9. Section and key names match without regard to the case of ASCII
//     letters, after the requested names have had their blanks removed at
//     both ends; other letters must match exactly (as in Wine; unsettled for
//     Windows). The first line of a matching name wins. An empty key name
//     matches a line "=value".
// 10. NUL characters: the real call takes C strings, so the requested
//     section, key and default end at their first NUL; within the file, a
//     name or value (after its blanks are removed) ends at its first NUL.
// 11. The default loses its trailing spaces (spaces only, not tabs) and is
//     used when the file, the section or the key is missing or the key line
//     has no '='. (unsettled: a default of spaces only becomes empty; Wine
//     keeps one space.)
// 12. Quotes: a value (or default) of at least two characters that starts and
//     ends with the same quote character, '"' or '\'', loses both quotes; what
//     is inside, blanks included, stays as it is. Mismatched quotes stay.
//     (unsettled: the default goes through this too, as in Wine.)
// 13. The result is cut to bufferSize - 1 characters after the quotes are
//     removed. (unsettled: when the unquoted text is exactly bufferSize - 1
//     characters long, Wine loses one more character; this reader does not.)
#include "format/profile_reader.h"

#include <array>

namespace station {
namespace {

unsigned char Byte(char c) {
    return static_cast<unsigned char>(c);
}

bool IsBlank(char c) {
    const unsigned char u = Byte(c);
    return (u >= 0x09 && u <= 0x0D) || u == 0x1A || u == 0x20;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view UpToNul(std::string_view s) {
    return s.substr(0, s.find('\0'));
}

unsigned char UpperCaseAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 0x20) : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperCaseAscii(Byte(a[i])) != UpperCaseAscii(Byte(b[i]))) {
            return false;
        }
    }
    return true;
}

// The characters of Windows-1252 bytes 0x80..0x9F; 0 marks the five
// undefined bytes, which Windows maps to the control characters of the same
// number and back.
constexpr std::array<char16_t, 32> kHigh1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char To1252(char16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
        return static_cast<char>(unit);
    }
    if (unit <= 0x9F) {
        return kHigh1252[unit - 0x80] == 0 ? static_cast<char>(unit) : '?';
    }
    for (std::size_t i = 0; i < kHigh1252.size(); ++i) {
        if (kHigh1252[i] == unit) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}

// UTF-16LE bytes (without their mark) as Windows-1252 text. A surrogate pair
// becomes one '?'; an odd last byte is dropped.
std::string Utf16LeTo1252(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() / 2);
    const auto unitAt = [&bytes](std::size_t i) {
        return static_cast<char16_t>(Byte(bytes[i]) | (Byte(bytes[i + 1]) << 8));
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = unitAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char16_t next = unitAt(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 2;
            }
        }
        text += To1252(unit);
    }
    return text;
}

// Takes the next line off the front of `rest`, without its line end.
std::string_view TakeLine(std::string_view& rest) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
        rest = {};
    } else {
        const std::size_t next = rest.find_first_not_of("\r\n", end);
        rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
    }
    return line;
}

// The value of `key` in the first section named `section`, if that section
// has a key line of that name.
std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
    bool inSection = false;
    while (!text.empty()) {
        const std::string_view line = TrimBlanks(TakeLine(text));
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                if (inSection) {
                    return std::nullopt;  // the first section of that name is over
                }
                inSection = SameName(UpToNul(TrimBlanks(line.substr(1, close - 1))), section);
                continue;
            }
        }
        if (!inSection || line.front() == ';') {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        if (SameName(UpToNul(TrimBlanks(line.substr(0, equals))), key)) {
            return UpToNul(TrimBlanks(line.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

// What the real call copies for a found value or the default: quotes removed,
// cut to the buffer.
std::string CopyEntry(std::string_view value, std::size_t bufferSize) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value.substr(0, bufferSize - 1));
}

int DigitValue(char c, int base) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

bool StartsWithUtf8Mark(std::string_view text) {
    return text.size() >= 3 && Byte(text[0]) == 0xEF && Byte(text[1]) == 0xBB && Byte(text[2]) == 0xBF;
}

std::string ReadProfileString(std::optional<std::string_view> fileText, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t bufferSize) {
    if (bufferSize == 0) {
        return {};
    }
    std::string_view fallback = UpToNul(defaultValue);
    while (!fallback.empty() && fallback.back() == ' ') {
        fallback.remove_suffix(1);
    }
    if (!fileText) {
        return CopyEntry(fallback, bufferSize);
    }
    std::string_view text = *fileText;
    std::string converted;
    if (text.size() >= 2 && Byte(text[0]) == 0xFF && Byte(text[1]) == 0xFE) {
        converted = Utf16LeTo1252(text.substr(2));
        text = converted;
    } else if (StartsWithUtf8Mark(text)) {
        text.remove_prefix(3);
    }
    const std::optional<std::string_view> value =
        FindValue(text, TrimBlanks(UpToNul(section)), TrimBlanks(UpToNul(key)));
    return CopyEntry(value ? *value : fallback, bufferSize);
}

bool TryParseInt32(std::string_view text, std::int32_t& out) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) {
        return false;  // no digits
    }
    // The magnitude stays at most 2^31 between steps, so it never overflows.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0) {
            return false;
        }
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (magnitude > limit) {
            return false;
        }
    }
    const auto signedValue = static_cast<std::int64_t>(magnitude);
    out = static_cast<std::int32_t>(negative ? -signedValue : signedValue);
    return true;
}

std::string InvalidIntegerMessage(std::string_view text) {
    std::string message = "'";
    message += text;
    message += "' is not a valid integer value";
    return message;
}

}  // namespace station
