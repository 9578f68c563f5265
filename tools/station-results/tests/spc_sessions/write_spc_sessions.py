#!/usr/bin/env python3
"""Writes the station-sim scripts of two made-up stations for the control
chart tests (steady.sim, drifting.sim) beside this file; make_spc_line.sh
runs them. The scripts are committed; run this only to change them.

Both stations test 40 units, one every 22 s, with the schedule of
../sessions/write_sessions.py, but the operator takes a varying time to
answer: the LED answer 1.5 to 3 s after the plug-in, the board 1 s later,
the vibration answer 2 to 3.5 s after that (8 s when the button stage runs
out), the audio answer 1 to 2 s after that; the unit is unplugged 19 s after
its plug-in. The answer times and the sticks' rest positions scatter the
same way at both stations (a fixed pseudo-random sequence; with seed 1 the
scatter breaks no chart rule over the 40 units, as a steady station's mostly
does: the rules' false alarms are in docs/spc.md).

- steady: every unit passes, the left stick goes to -32768 for LEFT.
- drifting: from the 26th unit on, the left stick is worn: its rest offset
  grows by 300 a unit and its reach to the LEFT shrinks by 600 a unit, so
  that from the 38th unit on it misses the LEFT window (from -25000) and the
  unit fails.
"""
import os

OUT = os.path.dirname(os.path.abspath(__file__))
TRIGGER_STEPS = [10, 40, 70, 100, 130, 170, 200, 240, 0]
ALL = "DUP+DOWN+LEFT+RIGHT+START+BACK+LTHUMB+RTHUMB+LB+RB+A+B+X+Y"


def noise(seed):
    """A fixed sequence of rest offsets between -400 and 400."""
    x = seed
    while True:
        x = (x * 1103515245 + 12345) % (1 << 31)
        yield (x >> 8) % 801 - 400


def unit(t, serial, rest, left_reach, first, jitter):
    lx0, ly0, rx0, ry0 = rest
    dirs = [(0, 32767), (0, -32768), (-left_reach, 0), (32767, 0),
            (-23000, 23000), (23000, 23000), (-23000, -23000), (23000, -23000)]
    right = [(0, 32767), (0, -32768), (-32768, 0), (32767, 0),
             (-23000, 23000), (23000, 23000), (-23000, -23000), (23000, -23000)]
    L = [f"# {serial}" + ("" if left_reach > 25000 else ": the left stick misses LEFT"),
         f"{t:<6} plug 0 X{serial}", f"+0     pad 0 lx={lx0} ly={ly0} rx={rx0} ry={ry0}"]
    if first:
        L.append("+20    click start")
    led_at = t + 1500 + jitter[0]
    board = led_at + 1000
    L += [f"{led_at:<6} pad 0 buttons=A", "+200   pad 0 buttons=none",
          f"{board:<6} pad 0 buttons={ALL}", "+150   pad 0 buttons=none"]
    for v in TRIGGER_STEPS:
        L.append(f"+50    pad 0 lt={v} rt={v}")
    for (lx, ly), (rx, ry) in zip(dirs, right):
        L.append(f"+50    pad 0 lx={lx} ly={ly} rx={rx} ry={ry}")
    L.append(f"+50    pad 0 lx={lx0} ly={ly0} rx={rx0} ry={ry0}")
    v_at = board + (2000 + jitter[1] if left_reach >= 25000 else 8000)
    a_at = v_at + 1000 + jitter[2]
    L += [f"{v_at:<6} pad 0 buttons=A", "+200   pad 0 buttons=none",
          f"{a_at:<6} pad 0 buttons=A", "+200   pad 0 buttons=none",
          f"{t + 19000:<6} unplug 0"]
    return L


def script(name, header, drifting):
    lines = [f"# {h}" for h in header] + ["0      mode test"]
    n = noise(1)
    t = 100
    for i in range(1, 41):
        rest = [next(n) for _ in range(4)]
        jitter = [(next(n) + 400) * 15 // 8, (next(n) + 400) * 15 // 8, (next(n) + 400) * 10 // 8]
        reach = 32767
        worn = i - 25 if drifting and i > 25 else 0
        rest[0] += 300 * worn
        reach -= 600 * worn
        lines.append("")
        lines += unit(t, f"{'D' if drifting else 'S'}{i:05d}", tuple(rest), reach, i == 1, jitter)
        t += 22000
    lines += ["", f"{t + 2000:<6} close"]
    with open(os.path.join(OUT, name), "w") as f:
        f.write("\n".join(lines) + "\n")


script("steady.sim", ["LINE2-ST1: 40 units from 08:00 (--start 2026-12-16T08:00:00), all pass."], False)
script("drifting.sim", ["LINE2-ST2: 40 units from 08:00 (--start 2026-12-16T08:00:00); its left stick",
                        "wears from the 26th unit on and fails LEFT from the 38th."], True)
