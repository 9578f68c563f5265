// The timed stages of a test: arming, the one-second stage clock, the verdict.
#pragma once

#include <cstdint>

#include "platform/event_loop.h"
#include "platform/system.h"
#include "report/report_queue.h"
#include "report/unit_recorder.h"
#include "state/controls.h"
#include "state/station_state.h"

namespace station {

// The controls the stages write, by what they show.
struct StageControls {
    Control& prompt;           // Label1: the prompt with its countdown, then what follows
    Control& ledLamp;          // Panel5
    Control& ledResult;        // Label5
    Control& buttonLamp;       // Panel2
    Control& buttonResult;     // Label2
    Control& vibrationLamp;    // Panel3
    Control& vibrationResult;  // Label3
    Control& audioLamp;        // Panel4
    Control& audioResult;      // Label4
    Control& verdict;          // Panel1: PASS or FAIL
    Control& checkSerial;      // CheckBox1 "Check  S/N"
};

// The run's own state, kept by the window from one unit to the next.
struct TestRun {
    std::uint64_t unit = 0;         // the armed test: counted up by each arming
    bool reportErrorShown = false;  // a failed report write has been shown for this unit
    ReportQueue reportQueue;        // finished units' lines not yet in the report
    UnitRecorder recorder;          // what is measured on the unit, for its record
};

// What the stages work on of the window and the platform.
struct StageWindow {
    StationState& st;
    StageControls controls;
    Timer& stageClock;  // Timer2
    EventLoop& loop;    // runs the stage clock
    FileSystem& files;  // the report
    Clock& clock;
};

// Arms the sequence at stage 1 for the unit whose serial is in `st`: looks
// the serial up in the report when "Check  S/N" is ticked (a report that
// cannot be read throws, leaving the run marked running), clears the
// checklist and answers, shows the four white lamps and the LED prompt, and
// starts the stage clock.
void ArmTestRun(TestRun& run, StageWindow& window);

// One tick of the stage clock (Timer2): counts down and closes at most one
// stage, shows the verdict, writes the report line and says "Next Test".
// The unit's line is queued at its verdict and stays queued until it is in
// the report; a failed write is shown once per unit (thrown) and tried
// again quietly. A stalled run's clock holds.
void StageClockTick(TestRun& run, StageWindow& window);

}  // namespace station
