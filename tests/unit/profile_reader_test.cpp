// The private-profile reader and the settings integer conversion.
//
// ProfileReaderCases() is a table of awkward files with what
// GetPrivateProfileStringA puts in its buffer for each (what the station's
// profile adapter answers, where the station departs from the call: a UTF-8
// byte-order mark); it is kept free of anything specific to this reader so
// the same rows can be put to the Windows adapter. Rows whose answer rests on an unsettled rule say so in their name's
// comment (see profile_reader.cpp).
#include "format/profile_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace station {
namespace {

using namespace std::string_literals;

struct ProfileCase {
    std::string name;                 // test name: letters, digits, '_'
    std::optional<std::string> file;  // the file's bytes; std::nullopt: no file
    std::string section;
    std::string key;
    std::string defaultValue;
    std::string expected;             // what the buffer holds afterwards
    std::size_t bufferSize = 256;
    friend void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }
};

// UTF-16LE bytes with their mark, for text of characters below U+10000.
std::string Utf16LeFile(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::vector<ProfileCase> ProfileReaderCases() {
    const std::string x255(255, 'x');
    const std::string x300(300, 'x');
    return {
        // Names match without regard to case and without surrounding blanks.
        {"PlainValue", "[TESTTIME]\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50", "20"},
        {"LowerCaseNamesInFile", "[testtime]\r\nledtimer=20\r\n", "TESTTIME", "LEDTIMER", "50", "20"},
        {"MixedCaseRequest", "[TESTTIME]\r\nLEDTIMER=20\r\n", "TestTime", "LedTimer", "50", "20"},
        {"BlanksInsideSectionBrackets", "[  TESTTIME \t]\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50", "20"},
        {"IndentedLines", "  [TESTTIME]\r\n\t LEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50", "20"},
        {"BlanksAroundKeyAndValue", "[TESTTIME]\r\n  BUTTONTIMER \t=  45  \r\n", "TESTTIME", "BUTTONTIMER", "30",
         "45"},
        {"TabsAroundValue", "[TESTTIME]\r\nBUTTONTIMER=\t45\t\r\n", "TESTTIME", "BUTTONTIMER", "30", "45"},
        {"BlanksAroundRequestedNames", "[TESTTIME]\r\nLEDTIMER=20\r\n", " TESTTIME\t", "\tLEDTIMER ", "50", "20"},
        {"BlankInsideNameIsKept", "[TESTTIME]\r\nLED TIMER=20\r\n", "TESTTIME", "LEDTIMER", "50", "50"},
        // Unsettled: letters beyond ASCII match only in the same case.
        {"NonAsciiLettersMatchExactly", "[Pr\xFC" "fung]\r\nLEDTIMER=20\r\n", "PR\xDC" "FUNG", "LEDTIMER", "50",
         "50"},
        {"NonAsciiLettersSameCase", "[Pr\xFC" "fung]\r\nLEDTIMER=20\r\n", "PR\xFC" "FUNG", "LEDTIMER", "50", "20"},

        // Quotes around the whole value are removed; anything else stays.
        {"DoubleQuotes", "[TESTTIME]\r\nLEDTIMER=\"20\"\r\n", "TESTTIME", "LEDTIMER", "50", "20"},
        {"SingleQuotes", "[TESTTIME]\r\nLEDTIMER='20'\r\n", "TESTTIME", "LEDTIMER", "50", "20"},
        {"BlanksOutsideQuotesRemoved", "[TESTTIME]\r\nLEDTIMER =  \"20\"  \r\n", "TESTTIME", "LEDTIMER", "50", "20"},
        {"BlanksInsideQuotesKept", "[TESTTIME]\r\nLEDTIMER=\" 45 \"\r\n", "TESTTIME", "LEDTIMER", "50", " 45 "},
        {"EmptyQuotes", "[TESTTIME]\r\nLEDTIMER=\"\"\r\n", "TESTTIME", "LEDTIMER", "50", ""},
        {"MismatchedQuotesKept", "[TESTTIME]\r\nLEDTIMER=\"20'\r\n", "TESTTIME", "LEDTIMER", "50", "\"20'"},
        {"OpeningQuoteOnlyKept", "[TESTTIME]\r\nLEDTIMER=\"20\r\n", "TESTTIME", "LEDTIMER", "50", "\"20"},
        {"LoneQuoteKept", "[TESTTIME]\r\nLEDTIMER=\"\r\n", "TESTTIME", "LEDTIMER", "50", "\""},
        {"OnlyOuterQuotesRemoved", "[TESTTIME]\r\nLEDTIMER=\"a\"b\"\r\n", "TESTTIME", "LEDTIMER", "50", "a\"b"},

        // The first section of a name and the first key of a name win.
        {"DuplicateKeyFirstWins", "[TESTTIME]\r\nLEDTIMER=20\r\nLEDTIMER=30\r\n", "TESTTIME", "LEDTIMER", "50",
         "20"},
        {"DuplicateKeyOtherCaseFirstWins", "[TESTTIME]\r\nledtimer=20\r\nLEDTIMER=30\r\n", "TESTTIME", "LEDTIMER",
         "50", "20"},
        {"DuplicateSectionFirstWins",
         "[TESTTIME]\r\nLEDTIMER=20\r\n[3DVR]\r\nL_TOP_MAX_X=1\r\n[TESTTIME]\r\nLEDTIMER=30\r\n", "TESTTIME",
         "LEDTIMER", "50", "20"},
        // Unsettled: only the first section of a name is searched.
        {"KeyOnlyInSecondSectionOfSameName", "[TESTTIME]\r\nBUTTONTIMER=1\r\n[testtime]\r\nLEDTIMER=30\r\n",
         "TESTTIME", "LEDTIMER", "50", "50"},
        {"KeyOfOtherSectionNotFound", "[3DVR]\r\nLEDTIMER=20\r\n[TESTTIME]\r\nAUDIOTIMER=7\r\n", "TESTTIME",
         "LEDTIMER", "50", "50"},

        // Line ends: CR LF, LF, a lone CR, mixed; no line end at the end.
        {"CrLfFile", "[3DVR]\r\nL_TOP_MAX_X=100\r\n[TESTTIME]\r\nLEDTIMER=20\r\nAUDIOTIMER=7", "TESTTIME",
         "AUDIOTIMER", "5", "7"},
        {"LfOnlyFile", "[3DVR]\nL_TOP_MAX_X=100\n[TESTTIME]\nLEDTIMER=20\nAUDIOTIMER=7", "TESTTIME", "AUDIOTIMER",
         "5", "7"},
        {"CrOnlyFile", "[3DVR]\rL_TOP_MAX_X=100\r[TESTTIME]\rLEDTIMER=20\rAUDIOTIMER=7", "TESTTIME", "AUDIOTIMER",
         "5", "7"},
        {"CrOnlyFileFirstSection", "[3DVR]\rL_TOP_MAX_X=100\r[TESTTIME]\rLEDTIMER=20\r", "3DVR", "L_TOP_MAX_X", "0",
         "100"},
        {"MixedLineEnds", "[3DVR]\rL_TOP_MAX_X=100\n[TESTTIME]\r\n\r\n\n\rLEDTIMER=20\n\rAUDIOTIMER=7\r\n",
         "TESTTIME", "AUDIOTIMER", "5", "7"},
        {"BlankLinesBetween", "\r\n  \r\n[TESTTIME]\r\n\t\r\n\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50",
         "20"},
        {"CtrlZAtEnd", "[TESTTIME]\r\nLEDTIMER=20\x1A", "TESTTIME", "LEDTIMER", "50", "20"},

        // Missing file, section or key: the default.
        {"MissingFile", std::nullopt, "TESTTIME", "LEDTIMER", "50", "50"},
        {"EmptyFile", "", "TESTTIME", "LEDTIMER", "50", "50"},
        {"MissingSection", "[3DVR]\r\nL_TOP_MAX_X=100\r\n", "TESTTIME", "LEDTIMER", "50", "50"},
        {"MissingKey", "[TESTTIME]\r\nAUDIOTIMER=7\r\n", "TESTTIME", "LEDTIMER", "50", "50"},
        {"EmptySection", "[TESTTIME]\r\n[3DVR]\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50", "50"},

        // Empty values are values, not missing keys.
        {"EmptyValue", "[3DVR]\r\nL_TOP_MAX_X=\r\n", "3DVR", "L_TOP_MAX_X", "0", ""},
        {"BlankValue", "[3DVR]\r\nL_TOP_MAX_X=  \t \r\n", "3DVR", "L_TOP_MAX_X", "0", ""},

        // What is not a key.
        {"KeyBeforeAnySectionIgnored", "LEDTIMER=20\r\n[TESTTIME]\r\nAUDIOTIMER=7\r\n", "TESTTIME", "LEDTIMER", "50",
         "50"},
        // Wine differs: it files keys before the first section under the empty name.
        {"EmptySectionNameIsASection", "LEDTIMER=20\r\n[]\r\nLEDTIMER=30\r\n", "", "LEDTIMER", "50", "30"},
        {"LineWithoutEqualsIsNoKey", "[TESTTIME]\r\nLEDTIMER\r\n", "TESTTIME", "LEDTIMER", "50", "50"},
        // Unsettled: a line without '=' does not hide a later key of its name.
        {"LineWithoutEqualsThenKey", "[TESTTIME]\r\nLEDTIMER\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50",
         "20"},
        {"CommentLineIgnored", "[TESTTIME]\r\n;LEDTIMER=20\r\n  ; LEDTIMER=25\r\nLEDTIMER=30\r\n", "TESTTIME",
         "LEDTIMER", "50", "30"},
        {"HashStartsNoComment", "[TESTTIME]\r\n#LEDTIMER=20\r\n", "TESTTIME", "#LEDTIMER", "50", "20"},
        {"HashKeyIsAnotherName", "[TESTTIME]\r\n#LEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50", "50"},
        {"EmptyKeyName", "[TESTTIME]\r\n=5\r\n", "TESTTIME", "", "50", "5"},

        // The value runs from the first '=' to the end of the line.
        {"EqualsInsideValue", "[TESTTIME]\r\nLEDTIMER=a=b\r\n", "TESTTIME", "LEDTIMER", "50", "a=b"},
        {"EqualsStartingValue", "[TESTTIME]\r\nLEDTIMER = = 5\r\n", "TESTTIME", "LEDTIMER", "50", "= 5"},
        {"CommentAfterValueIsValue", "[TESTTIME]\r\nLEDTIMER=20 ; twenty\r\n", "TESTTIME", "LEDTIMER", "50",
         "20 ; twenty"},

        // Section headers.
        {"TextAfterSectionBracketIgnored", "[TESTTIME] ; timers\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50",
         "20"},
        {"SectionNameUpToLastBracket", "[A]B]\r\nLEDTIMER=20\r\n", "A]B", "LEDTIMER", "50", "20"},
        {"UnclosedBracketOpensNoSection", "[TESTTIME\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50", "50"},
        {"UnclosedBracketKeepsSection", "[TESTTIME]\r\n[3DVR\r\nAUDIOTIMER=7\r\n", "TESTTIME", "AUDIOTIMER", "5",
         "7"},

        // The buffer: at most bufferSize - 1 characters.
        {"LongValueCutTo255", "[3DVR]\r\nL_TOP_MAX_X=" + x300 + "\r\n", "3DVR", "L_TOP_MAX_X", "0", x255},
        {"Value255Kept", "[3DVR]\r\nL_TOP_MAX_X=" + x255 + "\r\n", "3DVR", "L_TOP_MAX_X", "0", x255},
        {"QuotedLongValueCutAfterUnquoting", "[3DVR]\r\nL_TOP_MAX_X=\"" + x300 + "\"\r\n", "3DVR", "L_TOP_MAX_X",
         "0", x255},
        // Unsettled: the unquoted text exactly filling the buffer is kept whole.
        {"QuotedValueExactlyFillingBuffer", "[TESTTIME]\r\nLEDTIMER=\"123\"\r\n", "TESTTIME", "LEDTIMER", "50", "123",
         4},
        {"SmallBuffer", "[TESTTIME]\r\nLEDTIMER=12345\r\n", "TESTTIME", "LEDTIMER", "50", "123", 4},
        {"BufferOfOne", "[TESTTIME]\r\nLEDTIMER=12345\r\n", "TESTTIME", "LEDTIMER", "50", "", 1},
        {"BufferOfNone", "[TESTTIME]\r\nLEDTIMER=12345\r\n", "TESTTIME", "LEDTIMER", "50", "", 0},

        // The default: trailing spaces removed, quotes removed, cut.
        {"DefaultTrailingSpacesRemoved", std::nullopt, "TESTTIME", "LEDTIMER", "50  ", "50"},
        {"DefaultLeadingSpacesKept", "[TESTTIME]\r\n", "TESTTIME", "LEDTIMER", "  50", "  50"},
        {"DefaultTrailingTabKept", "[TESTTIME]\r\n", "TESTTIME", "LEDTIMER", "50\t", "50\t"},
        // Unsettled: a default of spaces only becomes empty.
        {"DefaultOfSpacesOnly", "[TESTTIME]\r\n", "TESTTIME", "LEDTIMER", "   ", ""},
        // Unsettled: the default loses its quotes too.
        {"DefaultQuotesRemoved", "[TESTTIME]\r\n", "TESTTIME", "LEDTIMER", "\"50\"", "50"},
        {"DefaultCut", std::nullopt, "TESTTIME", "LEDTIMER", x300, x255},
        {"DefaultForKeyWithoutEquals", "[TESTTIME]\r\nLEDTIMER\r\n", "TESTTIME", "LEDTIMER", "50 ", "50"},

        // NUL characters end names and values.
        {"NulEndsValue", "[TESTTIME]\r\nLEDTIMER=20\0 30\r\n"s, "TESTTIME", "LEDTIMER", "50", "20"},
        {"NulEndsKeyName", "[TESTTIME]\r\nLEDTIMER\0old=20\r\n"s, "TESTTIME", "LEDTIMER", "50", "20"},
        {"NulEndsRequestedKey", "[TESTTIME]\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER\0old"s, "50", "20"},
        {"NulEndsDefault", std::nullopt, "TESTTIME", "LEDTIMER", "50\0 60"s, "50"},

        // Encodings.
        {"Utf16LeFile", Utf16LeFile(u"[TESTTIME]\r\nLEDTIMER=20\r\n"), "TESTTIME", "LEDTIMER", "50", "20"},
        {"Utf16LeFileCrOnly", Utf16LeFile(u"[testtime]\rLEDTIMER = ' 20 '\r"), "TESTTIME", "LEDTIMER", "50",
         " 20 "},
        {"Utf16LeToAnsi", Utf16LeFile(u"[TESTTIME]\r\nLEDTIMER=\u00E9\u20AC\u4E2D\r\n"), "TESTTIME", "LEDTIMER", "50",
         "\xE9\x80?"},
        // A UTF-8 byte-order mark at the start (Notepad's "UTF-8") is skipped.
        // Windows' own call keeps it and loses the first section; the station
        // departs from it there (its Windows adapter answers such a file from
        // the station's reader).
        {"Utf8MarkSkipped", "\xEF\xBB\xBF[TESTTIME]\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50", "20"},
        {"Utf8MarkBeforeFirstSection", "\xEF\xBB\xBF[3DVR]\r\nL_TOP_MIN_Y=24000\r\n[TESTTIME]\r\nLEDTIMER=20\r\n",
         "3DVR", "L_TOP_MIN_Y", "0", "24000"},
        {"Utf8MarkOnOwnLineHarmless", "\xEF\xBB\xBF\r\n[TESTTIME]\r\nLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50",
         "20"},
        {"Utf8MarkOnlyFile", "\xEF\xBB\xBF", "TESTTIME", "LEDTIMER", "50", "50"},
        // Only at the very start: further in, the three bytes are text.
        {"Utf8MarkInsideIsText", "[TESTTIME]\r\n\xEF\xBB\xBFLEDTIMER=20\r\n", "TESTTIME", "LEDTIMER", "50", "50"},
    };
}

class ProfileReaderTable : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileReaderTable, PutsOutWhatTheRealCallWould) {
    const ProfileCase& c = GetParam();
    EXPECT_EQ(ReadProfileString(c.file, c.section, c.key, c.defaultValue, c.bufferSize), c.expected);
}

INSTANTIATE_TEST_SUITE_P(AwkwardFiles, ProfileReaderTable, ::testing::ValuesIn(ProfileReaderCases()),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

TEST(ProfileReader, StationFileReadsEveryKeyOfItsSection) {
    const std::string file =
        "; line 3 settings\r\n"
        "[3DVR]\r\n"
        "L_TOP_MAX_X=6000\r\n"
        "L_TOP_MIN_Y=26000\r\n"
        "R_RIGHT_BOTTOM_MIN_Y=-32768\r\n"
        "\r\n"
        "[TESTTIME]\r\n"
        "LEDTIMER=20\r\n"
        "BUTTONTIMER= 45 \r\n";
    EXPECT_EQ(ReadProfileString(file, "3DVR", "L_TOP_MAX_X", "0"), "6000");
    EXPECT_EQ(ReadProfileString(file, "3DVR", "L_TOP_MIN_Y", "0"), "26000");
    EXPECT_EQ(ReadProfileString(file, "3DVR", "R_RIGHT_BOTTOM_MIN_Y", "0"), "-32768");
    EXPECT_EQ(ReadProfileString(file, "3DVR", "L_TOP_MAX_Y", "0"), "0");
    EXPECT_EQ(ReadProfileString(file, "TESTTIME", "LEDTIMER", "50"), "20");
    EXPECT_EQ(ReadProfileString(file, "TESTTIME", "BUTTONTIMER", "30"), "45");
    EXPECT_EQ(ReadProfileString(file, "TESTTIME", "VIBRATIONTIMER", "5"), "5");
}

TEST(ProfileReader, AcceptsAFileAsReadFromDisk) {
    const std::optional<std::string> present = "[TESTTIME]\r\nLEDTIMER=20\r\n";
    const std::optional<std::string> absent;
    EXPECT_EQ(ReadProfileString(present, "TESTTIME", "LEDTIMER", "50"), "20");
    EXPECT_EQ(ReadProfileString(absent, "TESTTIME", "LEDTIMER", "50"), "50");
}

struct IntegerCase {
    std::string text;
    bool valid;
    std::int32_t value;  // when valid
    friend void PrintTo(const IntegerCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class IntegerConversionTable : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerConversionTable, ConvertsOrRejects) {
    const IntegerCase& c = GetParam();
    constexpr std::int32_t kUntouched = 0x5A5A5A5A;
    std::int32_t out = kUntouched;
    ASSERT_EQ(TryParseInt32(c.text, out), c.valid) << "text '" << c.text << "'";
    EXPECT_EQ(out, c.valid ? c.value : kUntouched) << "text '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Decimal, IntegerConversionTable,
                         ::testing::Values(IntegerCase{"0", true, 0}, IntegerCase{"45", true, 45},
                                           IntegerCase{" 45", true, 45}, IntegerCase{"    45", true, 45},
                                           IntegerCase{"+45", true, 45}, IntegerCase{"-45", true, -45},
                                           IntegerCase{" -12", true, -12}, IntegerCase{"-0", true, 0},
                                           IntegerCase{"-32768", true, -32768}, IntegerCase{"32767", true, 32767},
                                           IntegerCase{"2147483647", true, 2147483647},
                                           IntegerCase{"-2147483648", true, -2147483647 - 1},
                                           IntegerCase{"+2147483647", true, 2147483647},
                                           IntegerCase{"000000000000000000000000042", true, 42},
                                           IntegerCase{"-00000000000000000002147483648", true, -2147483647 - 1}));

INSTANTIATE_TEST_SUITE_P(Hexadecimal, IntegerConversionTable,
                         ::testing::Values(IntegerCase{"$1F", true, 31}, IntegerCase{"$1f", true, 31},
                                           IntegerCase{"0x1F", true, 31}, IntegerCase{"0X1f", true, 31},
                                           IntegerCase{"$0", true, 0}, IntegerCase{" $10", true, 16},
                                           IntegerCase{"+$10", true, 16}, IntegerCase{"-$10", true, -16},
                                           IntegerCase{"0x7fffffff", true, 2147483647},
                                           IntegerCase{"$7FFFFFFF", true, 2147483647},
                                           IntegerCase{"-0x80000000", true, -2147483647 - 1},
                                           IntegerCase{"-$80000000", true, -2147483647 - 1},
                                           IntegerCase{"0x000000000000000000000000FF", true, 255},
                                           IntegerCase{"$aBcDeF", true, 0xABCDEF}));

INSTANTIATE_TEST_SUITE_P(
    Rejected, IntegerConversionTable,
    ::testing::Values(
        // Nothing to convert.
        IntegerCase{"", false, 0}, IntegerCase{" ", false, 0}, IntegerCase{"    ", false, 0},
        IntegerCase{"+", false, 0}, IntegerCase{"-", false, 0}, IntegerCase{" -", false, 0},
        IntegerCase{"$", false, 0}, IntegerCase{"0x", false, 0}, IntegerCase{"0X", false, 0},
        IntegerCase{"-0x", false, 0}, IntegerCase{"+$", false, 0},
        // Words and stray characters.
        IntegerCase{"abc", false, 0}, IntegerCase{"ten", false, 0}, IntegerCase{"12a", false, 0},
        IntegerCase{"1.5", false, 0}, IntegerCase{"1e3", false, 0}, IntegerCase{"0x1G", false, 0},
        IntegerCase{"x1F", false, 0}, IntegerCase{"1F", false, 0}, IntegerCase{"0b101", false, 0},
        IntegerCase{"20 ; twenty", false, 0}, IntegerCase{"'20'", false, 0}, IntegerCase{"45\0"s, false, 0},
        // Blanks anywhere but in front, and blanks other than spaces.
        IntegerCase{"45 ", false, 0}, IntegerCase{" 45 ", false, 0}, IntegerCase{"4 5", false, 0},
        IntegerCase{"- 5", false, 0}, IntegerCase{"$ 5", false, 0}, IntegerCase{"0x 5", false, 0},
        IntegerCase{"\t45", false, 0}, IntegerCase{"45\t", false, 0},
        // Signs in the wrong place or twice.
        IntegerCase{"+-5", false, 0}, IntegerCase{"--5", false, 0}, IntegerCase{"5-", false, 0},
        IntegerCase{"$-5", false, 0}, IntegerCase{"0x-5", false, 0}, IntegerCase{"$+5", false, 0},
        // Outside the signed 32-bit range, decimal and hexadecimal alike.
        IntegerCase{"2147483648", false, 0}, IntegerCase{"+2147483648", false, 0},
        IntegerCase{"-2147483649", false, 0}, IntegerCase{"4294967296", false, 0},
        IntegerCase{"4294967297", false, 0}, IntegerCase{"99999999999999999999999999999999999999", false, 0},
        IntegerCase{"-99999999999999999999999999999999999999", false, 0},
        IntegerCase{"0x80000000", false, 0}, IntegerCase{"$80000000", false, 0},
        IntegerCase{"0xFFFFFFFF", false, 0}, IntegerCase{"-0x80000001", false, 0},
        IntegerCase{"0x100000000", false, 0}, IntegerCase{"$FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", false, 0}));

TEST(InvalidIntegerMessage, QuotesTheTextAsRead) {
    EXPECT_EQ(InvalidIntegerMessage("abc"), "'abc' is not a valid integer value");
    EXPECT_EQ(InvalidIntegerMessage(""), "'' is not a valid integer value");
    EXPECT_EQ(InvalidIntegerMessage(" 4 5 "), "' 4 5 ' is not a valid integer value");
}

}  // namespace
}  // namespace station
