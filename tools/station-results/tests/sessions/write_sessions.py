#!/usr/bin/env python3
"""Writes the station-sim session scripts beside this file (st1-*.sim,
st2-*.sim), which make_line.sh runs to make the two stations' folders.

The scripts are committed; run this only to change them. Every unit follows
the schedule described in make_line.sh; a unit is a plug-in, its sticks'
rest position, the LED answer, the board (buttons, triggers, sticks), the
vibration and audio answers and the unplug.
"""
import os

OUT = os.path.dirname(os.path.abspath(__file__))
TRIGGER_STEPS = [10, 40, 70, 100, 130, 170, 200, 240, 0]
DIRS = [("TOP", 0, 32767), ("BOTTOM", 0, -32768), ("LEFT", -32768, 0), ("RIGHT", 32767, 0),
        ("LEFT_TOP", -23000, 23000), ("RIGHT_TOP", 23000, 23000), ("LEFT_BOTTOM", -23000, -23000),
        ("RIGHT_BOTTOM", 23000, -23000)]
ALL = "DUP+DOWN+LEFT+RIGHT+START+BACK+LTHUMB+RTHUMB+LB+RB+A+B+X+Y"


def rest_words(rest):
    lx, ly, rx, ry = rest
    return f"lx={lx} ly={ly} rx={rx} ry={ry}"


def unit(t, serial, title, first=False, rest=(0, 0, 0, 0), led="A", vib="A", audio="A", buttons=ALL,
         lt_steps=None, left_miss=None, right_miss=None, headset=False, abort=False, product=None,
         unplug_after=12000):
    """Lines of one unit plugged in at t (ms). Returns (lines, end time)."""
    L = [f"# {title}"]
    plug = f"{t:<6} plug 0 X{serial}"
    if headset:
        plug += " headset"
    if product:
        plug += f" product={product}"
    L.append(plug)
    L.append(f"+0     pad 0 {rest_words(rest)}")
    if first:
        L.append("+20    click start")
    # LED stage: the operator answers at 1.5 s.
    L.append(f"{t + 1500:<6} pad 0 buttons={led}")
    L.append("+200   pad 0 buttons=none")
    # Button stage (from the tick about 2 s after the plug).
    L.append(f"{t + 2500:<6} pad 0 buttons={buttons}")
    L.append("+150   pad 0 buttons=none")
    if abort:
        L.append(f"{t + 3000:<6} unplug 0")
        return L, t + 3000
    steps = lt_steps or TRIGGER_STEPS
    for i, v in enumerate(TRIGGER_STEPS):
        lv = steps[i] if lt_steps else v
        L.append(f"+50    pad 0 lt={lv} rt={v}")
    lx0, ly0, rx0, ry0 = rest
    for name, x, y in DIRS:
        lx, ly, rx, ry = x, y, x, y
        if left_miss == name:
            lx, ly = int(x * 0.6), int(y * 0.6)
        if right_miss == name:
            rx, ry = int(x * 0.6), int(y * 0.6)
        L.append(f"+50    pad 0 lx={lx} ly={ly} rx={rx} ry={ry}")
    L.append(f"+50    pad 0 {rest_words(rest)}")
    # Vibration and audio: answered 1 s apart once the board is done (or
    # after the button stage ran out).
    slow = buttons != ALL or lt_steps or left_miss or right_miss
    v_at = t + (10500 if slow else 4500)
    L.append(f"{v_at:<6} pad 0 buttons={vib}")
    L.append("+200   pad 0 buttons=none")
    L.append(f"{v_at + 1000:<6} pad 0 buttons={audio}")
    L.append("+200   pad 0 buttons=none")
    end = v_at + 1000 + unplug_after - 5500
    L.append(f"{end:<6} unplug 0")
    return L, end


def script(name, header, units, close_gap=2000, check=True):
    lines = [f"# {l}" if l else "#" for l in header]
    lines += ["0      mode test"]
    if not check:
        lines += ["+10    check off"]
    t = 100
    end = 0
    for i, kw in enumerate(units):
        lines.append("")
        u, end = unit(t, first=(i == 0), **kw)
        lines += u
        t = ((end + 8000) // 1000) * 1000 + 100
    lines.append("")
    lines.append(f"{end + close_gap:<6} close")
    with open(os.path.join(OUT, name), "w") as f:
        f.write("\n".join(lines) + "\n")


P = dict
script("st1-0900.sim", [
    "LINE1-ST1, 2026-12-15 from 09:00 (run with --start 2026-12-15T09:00:00).",
    "Its report holds 996 lines from before; the third unit's line is the",
    "999th and rolls the report over into an archive (the records go beside it).",
], [
    P(serial="A00001", title="A00001 passes.", rest=(1250, -380, -640, 210)),
    P(serial="A00002", title="A00002: the motors do not run (vibration answered B).", rest=(150, 90, -120, 60), vib="B"),
    P(serial="A00003", title="A00003 passes; its line rolls the report over.", rest=(-2100, 900, 300, -330)),
    P(serial="A00004", title="A00004: no LED and no sound (LED and audio answered B).", rest=(90, 120, 180, -60), led="B", audio="B"),
])
script("st1-1000.sim", [
    "LINE1-ST1, 2026-12-15 from 10:00 (--start 2026-12-15T10:00:00): the report",
    "goes on from the first run.",
], [
    P(serial="A00002", title="A00002 again, repaired: passes (its first line is in the archive now: no repeat).", rest=(140, 80, -110, 70)),
    P(serial="A00005", title="A00005 passes, but its left stick rests near the dead zone.", rest=(6100, -420, 380, 250)),
    P(serial="A00006", title="A00006 is unplugged in the button stage.", rest=(3300, 150, -90, 800), abort=True),
    P(serial="A00004", title="A00004 again: still no LED; a repeat (*) of this report.", rest=(95, 110, 170, -70), led="B"),
])
script("st1-1045.sim", [
    "LINE1-ST1, 2026-12-15 from 10:45 (--start 2026-12-15T10:45:00).",
], [
    P(serial="A00007", title="A00007 passes.", rest=(260, 310, -200, 140)),
])
script("st2-0930.sim", [
    "LINE1-ST2, 2026-12-15 from 09:30 (--start 2026-12-15T09:30:00): a new report.",
], [
    P(serial="0000001", title="A controller of another product: no serial number is read; no sound (audio B).",
      product="028F", rest=(450, 1700, -150, 210), audio="B"),
    P(serial="B00003", title="B00003 passes, with a headset.", rest=(180, -240, 2600, 100), headset=True),
    P(serial="B00004", title="B00004: DUP never pressed, LT jumps past bands, the left stick misses RIGHT_BOTTOM,\n"
      "# and its right stick rests outside the dead zone.",
      rest=(300, 150, 120, 8000), buttons="DOWN+LEFT+RIGHT+START+BACK+LTHUMB+RTHUMB+LB+RB+A+B+X+Y",
      lt_steps=[10, 40, 200, 200, 200, 200, 200, 240, 0], left_miss="RIGHT_BOTTOM"),
])
script("st2-1100.sim", [
    "LINE1-ST2, 2026-12-15 from 11:00 (--start 2026-12-15T11:00:00).",
], [
    P(serial="A00004", title="A00004, which failed at LINE1-ST1, passes here.", rest=(100, 130, 160, -80)),
    P(serial="B00002", title="B00002 (failed on 14 December) passes.", rest=(980, 170, -140, 90)),
])
script("st2-1120.sim", [
    "LINE1-ST2, 2026-12-15 from 11:20 (--start 2026-12-15T11:20:00), while its report",
    "cannot be opened: the finished unit's line waits and goes to a side file",
    "Tarvotestreport-unsaved-*.csv when the station is closed. \"Check S/N\" is",
    "off (it would read the report at each start).",
], [
    P(serial="B00005", title="B00005 passes.", rest=(120, 240, -310, 60)),
], check=False)
