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
    # The template as text with a gap for each changed field, filled per
    # test (a million json.dumps of the whole record would take an hour).
    changed = ["station", "serial", "verdict", "over", "report_line", "start", "end", "results"]
    marked = dict(template)
    marked.update({name: f"\x00{name}\x00" for name in changed})
    text = json.dumps(marked, separators=(",", ":"))
    pieces, order = [], []
    for part in text.split('"\\u0000'):
        if not pieces:
            pieces.append(part)
            continue
        name, rest = part.split('\\u0000"', 1)
        order.append(name)
        pieces.append(rest)
    results_text = [json.dumps(dict(zip(COLUMNS, ["FAIL" if c == fail else "PASS" for c in range(len(COLUMNS))])),
                               separators=(",", ":")) for fail in range(-1, len(COLUMNS))]

    def record_text(values):
        out = [pieces[0]]
        for name, piece in zip(order, pieces[1:]):
            out.append(values[name])
            out.append(piece)
        return "".join(out)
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
            values = {
                "station": station, "serial": serial, "verdict": "FAIL" if fail >= 0 else "PASS",
                "over": over, "report_line": line,
                "start": start.isoformat(timespec="milliseconds") + "+01:00",
                "end": end.isoformat(timespec="milliseconds") + "+01:00",
            }
            values = {k: json.dumps(v) for k, v in values.items()}
            values["results"] = results_text[fail + 1]
            lines.append(line)
            records.append(record_text(values))
            clock += timedelta(seconds=30)
            if len(lines) == 999:
                flush(f"{end:%Y%m%d%H%M}")
                lines, records, number = [], [], 0
        flush("Tarvotestreport")
        stamp = clock.timestamp()
        os.utime(os.path.join(folder, "Tarvotestreport.csv"), (stamp, stamp))


if __name__ == "__main__":
    main()
