#!/usr/bin/env python3
"""Writes the working folders of a line's stations holding N tests in all,
as the stations leave them: per station, archives of 999 lines with their
record files (YYYYMMDDhhmm.csv / .jsonl) and a live report with the rest.

Every record is the station's own record of one test (TEMPLATE, one line of
a record file written by station-sim) with its serial, verdict, Over, report
line, times and result columns changed; about 3 % of the tests fail one
column, about 10 % are retests of an earlier unit.

Usage: make_folders.py TEMPLATE.jsonl OUT N [STATIONS]
"""
import json
import random
import sys
from datetime import datetime, timedelta

COLUMNS = ["DUP", "DOWN", "LEFT", "RIGHT", "START", "BACK", "LTHUMB", "RTHUMB", "LB", "RB", "A",
           "B", "X", "Y", "LT", "RT", "L3DVR", "R3DVR", "Vibration", "Audio", "LED"]
HEADER = "ID,Over,Time," + ",".join(COLUMNS)


def main():
    template_file, out, total = sys.argv[1], sys.argv[2], int(sys.argv[3])
    stations = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    with open(template_file, encoding="utf-8") as f:
        template = json.loads(f.readline())
    rng = random.Random(7)
    import os
    for s in range(stations):
        count = total // stations + (1 if s < total % stations else 0)
        folder = os.path.join(out, f"st{s + 1}")
        os.makedirs(folder, exist_ok=True)
        station = f"LINE1-ST{s + 1}"
        clock = datetime(2026, 1, 5, 6, 0, 0) + timedelta(seconds=7 * s)
        lines, records = [], []
        number = 1
        serials = []

        def flush(name):
            with open(os.path.join(folder, name + ".csv"), "w", newline="") as f:
                f.write(HEADER + "\r\n" + "".join(l + "\r\n" for l in lines))
            with open(os.path.join(folder, name + ".jsonl"), "w", encoding="utf-8") as f:
                f.write("".join(r + "\n" for r in records))

        for i in range(count):
            if serials and rng.random() < 0.10:
                serial, over = rng.choice(serials[-50:]), "*"
            else:
                serial = f"{rng.randrange(16 ** 6):06X}"
                serials.append(serial)
                over = str(number)
                number += 1
            fail = rng.randrange(len(COLUMNS)) if rng.random() < 0.03 else -1
            results = ["FAIL" if c == fail else "PASS" for c in range(len(COLUMNS))]
            start = clock
            end = clock + timedelta(seconds=7, milliseconds=20)
            line = f"{serial},{over},{end:%m%d%H%M}," + "".join(r + "," for r in results)
            record = dict(template)
            record.update({
                "station": station, "serial": serial, "verdict": "FAIL" if fail >= 0 else "PASS",
                "over": over, "report_line": line,
                "start": start.isoformat(timespec="milliseconds") + "+01:00",
                "end": end.isoformat(timespec="milliseconds") + "+01:00",
                "results": dict(zip(COLUMNS, results)),
            })
            lines.append(line)
            records.append(json.dumps(record, separators=(",", ":")))
            clock += timedelta(seconds=30)
            if len(lines) == 999:
                flush(f"{end:%Y%m%d%H%M}")
                lines, records, number = [], [], 0
        flush("Tarvotestreport")
        stamp = clock.timestamp()
        os.utime(os.path.join(folder, "Tarvotestreport.csv"), (stamp, stamp))


if __name__ == "__main__":
    main()
