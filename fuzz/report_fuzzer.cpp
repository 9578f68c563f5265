// The report reader on any file content: lines, numbering, repeat lookup and
// the header repair of an appended line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/report.h"

namespace {

// A failed check names its line and aborts, which libFuzzer reports as a crash.
#define Require(condition) \
    ((condition) ? (void)0 : (std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__), std::abort()))

bool IsFieldCharacter(char c) { return c != ',' && c != '\r' && c != '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace station;
    FuzzedDataProvider in(data, size);
    // A serial as the station could read it: up to six characters, none of
    // which separates fields or lines.
    std::string serial = in.ConsumeRandomLengthString(6);
    serial.erase(std::remove_if(serial.begin(), serial.end(), [](char c) { return !IsFieldCharacter(c); }),
                 serial.end());
    const bool repeat = in.ConsumeBool();
    const std::string content = in.ConsumeRemainingBytesAsString();

    const std::vector<std::string> lines = SplitReportLines(content);
    for (const auto& line : lines) Require(line.find_first_of("\r\n") == std::string::npos);
    // Written back and read again, the lines are the same.
    Require(SplitReportLines(JoinReportLines(lines)) == lines);

    const std::int64_t next = NextSequenceNumber(lines);
    StationState st;
    st.serial = serial;
    st.repeatSerial = repeat;
    const SYSTEMTIME now{2011, 3, 1, 7, 9, 5, 0, 0};
    const std::string newLine = BuildReportLine(st, next, now);
    // Over values are read up to 2^63 - 2; a report edited by hand up to
    // that limit numbers on past what it can read back, which is out of scope here.
    constexpr std::int64_t kLargestOver = kLargestOverValue;
    if (next > kLargestOver) return 0;
    Require(IsTestLine(newLine));

    const std::vector<std::string> out = AppendReportLine(lines, newLine);
    Require(out.size() >= 2 && out.front() == kReportHeader && out.back() == newLine);
    // Every line after the first stays, in order, right behind the header;
    // the first stays too when it is the header or a test line.
    const std::size_t kept = out.size() - 2;
    Require(kept + 1 >= lines.size() && kept <= lines.size());
    Require(std::equal(lines.end() - static_cast<std::ptrdiff_t>(kept), lines.end(), out.begin() + 1));
    if (!lines.empty() && (lines[0] == kReportHeader || IsTestLine(lines[0]))) {
        Require(kept + 1 == lines.size() + (lines[0] == kReportHeader ? 0 : 1));
    }

    // The file as written reads back to the same lines.
    const std::vector<std::string> reread = SplitReportLines(JoinReportLines(out));
    Require(reread == out);
    // Numbering goes on from the new line (a repeat line takes no number),
    // and the new line's serial is found as a repeat.
    Require(NextSequenceNumber(reread) == (repeat ? next : next + 1));
    if (serial.size() == 6) Require(ReportHasSerial(reread, serial));
    // A shorter serial never matches a line of the station's own form.
    if (serial.size() < 6) Require(!ReportHasSerial({kReportHeader, newLine}, serial));
    return 0;
}
