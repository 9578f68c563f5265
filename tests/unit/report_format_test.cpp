// The report's form as the station writes it and the line's tools read it:
// the header derived from the test items, the line rules and the names of
// the files beside the report.
#include <gtest/gtest.h>

#include <string>

#include "format/report_format.h"
#include "report/report.h"

namespace station::testing {
namespace {

// A test line with every result PASS.
std::string LineWith(const std::string& head) {
    std::string line = head;
    for (std::size_t i = 0; i < kResultColumnCount; ++i) line += "PASS,";
    return line;
}

TEST(ReportFormat, HeaderAndColumnsComeFromTheTestItems) {
    // The form the line's archives have always had.
    EXPECT_EQ(kReportHeader,
              "ID,Over,Time,DUP,DOWN,LEFT,RIGHT,START,BACK,LTHUMB,RTHUMB,LB,RB,A,B,X,Y,LT,RT,L3DVR,R3DVR,Vibration,"
              "Audio,LED");
    EXPECT_EQ(kReportFields, 24u);
    // Every button and trigger item has its own column, under its name.
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        if (kTestItems[i].input == ItemInput::Stick) continue;
        std::size_t found = 0;
        for (const ResultColumn& c : kResultColumns) found += c.source == ColumnSource::Item && c.item == i;
        EXPECT_EQ(found, 1u) << kTestItems[i].name;
    }
    // A line the station builds has exactly the header's fields.
    StationState st;
    st.serial = "3F2A9C";
    const std::string line = BuildReportLine(st, 7, SYSTEMTIME{2026, 3, 0, 7, 9, 5, 0, 0});
    const LineFields split = SplitLineFields(line);
    EXPECT_TRUE(split.HasReportForm()) << line;
    EXPECT_TRUE(IsTestLine(line)) << line;
    EXPECT_EQ(split.fields[2], "03070905");
}

TEST(ReportFormat, WhatCountsAsATestLine) {
    struct Case {
        std::string line;
        bool station;  // IsTestLine: the station numbers on from it
        bool over;     // IsOverForm on its second field
    };
    const std::string tooLarge = "9223372036854775807";  // one more would not fit
    const Case cases[] = {
        {LineWith("3F2A9C,4,03070905,"), true, true},
        {LineWith("3F2A9C,*,03070905,"), true, true},
        {LineWith("3F2A9C,-12,03070905,"), true, true},
        {LineWith("3F2A9C,+12,03070905,"), true, true},
        {LineWith("3F2A9C,9223372036854775806,03070905,"), true, true},
        {LineWith("3F2A9C," + tooLarge + ",03070905,"), false, true},
        {LineWith("3F2A9C,,03070905,"), false, false},
        {LineWith("3F2A9C,-,03070905,"), false, false},
        {LineWith("3F2A9C,4a,03070905,"), false, false},
        {LineWith("3F2A9C,**,03070905,"), false, false},
        {LineWith("3F2A9C,4,03070905,") + "x", false, true},  // text after the last comma
        {LineWith("3F2A9C,4,03070905,") + "PASS,", false, true},  // 25 fields
        {LineWith("3F2A9C,4,"), false, true},                     // 23 fields
        {std::string(kReportHeader), false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTestLine(c.line), c.station) << c.line;
        EXPECT_EQ(IsOverForm(SplitLineFields(c.line).fields[1]), c.over) << c.line;
    }
    EXPECT_EQ(OverNumber("-12"), -12);
    EXPECT_EQ(OverNumber("9223372036854775806"), kLargestOverValue);
    EXPECT_FALSE(OverNumber(tooLarge).has_value());
    EXPECT_FALSE(OverNumber("*").has_value());
}

TEST(ReportFormat, TimeField) {
    EXPECT_EQ(FormatReportTime({3, 7, 9, 5}), "03070905");
    struct Case {
        const char* field;
        bool valid;
    };
    const Case cases[] = {
        {"03070905", true},  {"02292359", true},   // 29 February: the year is not known
        {"12310000", true},  {"02300000", false},  {"13010000", false}, {"00010000", false},
        {"01002359", false}, {"01012400", false},  {"01010060", false}, {"0307090", false},
        {"030709051", false}, {"0307 905", false}, {"-3070905", false}, {"", false},
    };
    for (const Case& c : cases) {
        const auto t = ParseReportTime(c.field);
        EXPECT_EQ(t.has_value(), c.valid) << c.field;
        if (t) {
            EXPECT_EQ(FormatReportTime(*t), c.field);
        }
    }
}

TEST(ReportFormat, NamesTheStationWritesAreTheNamesTheToolsRecognise) {
    const FileStamp t{2026, 12, 15, 9, 30, 5};
    const auto archive = ClassifyReportFile(FormatArchiveName(t));
    ASSERT_TRUE(archive);
    EXPECT_EQ(FormatArchiveName(t), "202612150930.csv");
    EXPECT_EQ(archive->kind, ReportFileKind::Archive);
    EXPECT_EQ(archive->stem, "202612150930");
    EXPECT_EQ(archive->stamp->minute, 30);
    EXPECT_EQ(archive->stamp->second, 0);  // an archive's name has minutes only

    EXPECT_EQ(FormatArchiveName(t, 3), "202612150930-3.csv");
    const auto third = ClassifyReportFile(FormatArchiveName(t, 3));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->kind, ReportFileKind::Archive);

    EXPECT_EQ(FormatSideFileName(t), "Tarvotestreport-unsaved-20261215093005.csv");
    const auto side = ClassifyReportFile(FormatSideFileName(t));
    ASSERT_TRUE(side);
    EXPECT_EQ(side->kind, ReportFileKind::Unsaved);
    EXPECT_EQ(side->stamp->second, 5);

    const auto report = ClassifyReportFile(kReportFileName);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind, ReportFileKind::Report);
    EXPECT_FALSE(report->stamp);

    for (const char* other : {"202613150930.csv", "202602300930.csv", "202612150960.csv", "202612150930-.csv",
                              "202612150930-x.csv", "202612150930.jsonl", "Tarvotestreport-unsaved-202612150930.csv",
                              "notes.csv", ".csv", "00001215093.csv"}) {
        EXPECT_FALSE(ClassifyReportFile(other)) << other;
    }
    EXPECT_EQ(RecordFileBeside("/line/st1/202612150930-2.csv"), "/line/st1/202612150930-2.jsonl");
    EXPECT_EQ(RecordFileBeside(kReportFileName), kRecordFileName);
}

}  // namespace
}  // namespace station::testing
