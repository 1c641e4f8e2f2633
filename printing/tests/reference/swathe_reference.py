#!/usr/bin/env python3
"""Swathe reference: re-derives, for one print job, the bytes that every head's
section holds for each swathe, without any code of the print engine.

    python3 swathe_reference.py <job folder> <out folder>
    python3 swathe_reference.py --self-test

The job folder holds "job.json" (every input of the job) and one source raster
"src-<c>.pgm" per head row c. The out folder receives "ref-<sss>-<c>-<b>.bin" for
every swathe s, head row c and bank b, and "geometry.json" with the values the
derivation went through (mode, interlace, rows, feeds, section layout, the first
ring line of every swathe), so that a mismatch with the engine can be traced.

Exit codes: 0 done, 1 malformed input, 2 a job this reference does not cover.

Covered: the level-split modes C, D, F, H, V, X; the half-column modes A2, B2,
U2; the 3-byte modes E, G, W. Everything else (pass-mask and HQ modes, the dual
ink set, shaded passes, test modes) is refused with exit code 2.

Optional job.json keys beyond the engine's job record:
  "uv"           true when the printer runs the second ink family (start option
                 "-uv"); it decides whether the U, V, W, X rows are listed.
  "shifted_rows" overrides the model's two-column head flag (see
                 TWO_COLUMN_HEAD_MODELS).
"""

import json
import os
import struct
import sys
import tempfile
from collections import namedtuple

# ---------------------------------------------------------------------------
# Print-mode table: one row per mode, in table order, ending before the
# terminator. Passes are the stored values before the model's multiplier;
# level sizes (0, 0, 0) keep the job's own drop sizes.
# ---------------------------------------------------------------------------

ModeRow = namedtuple(
    "ModeRow",
    "name code xres yres passes levels hq speed max_dir figure level_sizes flags",
)

# fmt: off
MODE_TABLE = [ModeRow(*row) for row in (
    ("@s", "2Q@s",  600, 300, 0,  4, 0, 2, 1, 18, (1, 3, 4), 0xA0),
    ("@",  "@",     300, 600, 1,  4, 0, 2, 1, 18, (1, 3, 4), 0x88),
    ("@2", "@2",    300, 600, 2,  4, 0, 2, 1, 18, (1, 3, 4), 0x88),
    ("@3", "@3",    300, 600, 3,  4, 0, 2, 1, 18, (1, 3, 4), 0x88),
    ("@4", "@4",    300, 600, 4,  4, 0, 2, 1, 18, (1, 3, 4), 0x88),
    ("As", "2QAs", 1200, 300, 0,  4, 0, 1, 1, 12, (0, 0, 0), 0xA0),
    ("A",  "A",     600, 600, 1,  4, 0, 1, 1, 12, (0, 0, 0), 0x88),
    ("A2", "A2",    600, 600, 2,  4, 0, 3, 1, 12, (0, 0, 0), 0x88),
    ("A2", "A2HQ",  600, 600, 2,  4, 1, 1, 1, 12, (0, 0, 0), 0x88),
    ("A3", "A3",    600, 600, 3,  4, 0, 1, 1, 12, (0, 0, 0), 0x88),
    ("A4", "A4",    600, 600, 4,  4, 0, 3, 1, 12, (0, 0, 0), 0x88),
    ("A4", "A4HQ",  600, 600, 4,  4, 1, 1, 1, 12, (0, 0, 0), 0x88),
    ("A",  "2QA",   600, 600, 1,  4, 0, 3, 1, 12, (0, 0, 0), 0x90),
    ("A2", "2QA2",  600, 600, 2,  4, 0, 3, 1, 12, (0, 0, 0), 0x90),
    ("A3", "2QA3",  600, 600, 3,  4, 0, 3, 1, 12, (0, 0, 0), 0x90),
    ("A4", "2QA4",  600, 600, 4,  4, 0, 3, 1, 12, (0, 0, 0), 0x90),
    ("Bs", "2QBs", 1200, 300, 0,  4, 0, 0, 1, 18, (0, 0, 0), 0xA0),
    ("B",  "B",     600, 600, 1,  4, 0, 0, 1, 18, (0, 0, 0), 0x88),
    ("B2", "B2",    600, 600, 2,  4, 0, 2, 1, 18, (0, 0, 0), 0x88),
    ("B2", "B2HQ",  600, 600, 2,  4, 1, 0, 1, 18, (0, 0, 0), 0x88),
    ("B3", "B3",    600, 600, 3,  4, 0, 0, 1, 18, (0, 0, 0), 0x88),
    ("B4", "B4",    600, 600, 4,  4, 0, 2, 1, 18, (0, 0, 0), 0x88),
    ("B4", "B4HQ",  600, 600, 4,  4, 1, 0, 1, 18, (0, 0, 0), 0x88),
    ("B",  "2QB",   600, 600, 1,  4, 0, 2, 1, 18, (0, 0, 0), 0x90),
    ("B2", "2QB2",  600, 600, 2,  4, 0, 2, 1, 18, (0, 0, 0), 0x90),
    ("B3", "2QB3",  600, 600, 3,  4, 0, 2, 1, 18, (0, 0, 0), 0x90),
    ("B4", "2QB4",  600, 600, 4,  4, 0, 2, 1, 18, (0, 0, 0), 0x90),
    ("C",  "C",     600, 600, 2,  8, 0, 1, 2, 24, (1, 2, 3), 0x88),
    ("C2", "C2",    600, 600, 4,  8, 0, 3, 1, 24, (1, 2, 3), 0x88),
    ("C2", "C2HQ",  600, 600, 4,  8, 1, 1, 1, 24, (1, 2, 3), 0x88),
    ("C3", "C3",    600, 600, 6,  8, 0, 1, 1, 24, (1, 2, 3), 0x88),
    ("C4", "C4",    600, 600, 8,  8, 0, 3, 1, 24, (1, 2, 3), 0x88),
    ("C4", "C4HQ",  600, 600, 8,  8, 1, 1, 1, 24, (1, 2, 3), 0x88),
    ("C",  "2QC",   600, 600, 1,  8, 0, 1, 2, 24, (1, 2, 3), 0x90),
    ("C2", "2QC2",  600, 600, 2,  8, 0, 3, 1, 24, (1, 2, 3), 0x90),
    ("C4", "2QC4",  600, 600, 4,  8, 0, 3, 1, 24, (1, 2, 3), 0x90),
    ("D",  "D",     600, 600, 2,  9, 0, 0, 2, 36, (1, 3, 4), 0x88),
    ("D2", "D2",    600, 600, 4,  9, 0, 2, 1, 36, (1, 3, 4), 0x88),
    ("D2", "D2HQ",  600, 600, 4,  9, 1, 0, 1, 36, (1, 3, 4), 0x88),
    ("D3", "D3",    600, 600, 6,  9, 0, 0, 1, 36, (1, 3, 4), 0x88),
    ("D4", "D4",    600, 600, 8,  9, 0, 2, 1, 36, (1, 3, 4), 0x88),
    ("D4", "D4HQ",  600, 600, 8,  9, 1, 0, 1, 36, (1, 3, 4), 0x88),
    ("D",  "2QD",   600, 600, 1,  9, 0, 0, 2, 36, (1, 3, 4), 0x90),
    ("D2", "2QD2",  600, 600, 2,  9, 0, 2, 1, 36, (1, 3, 4), 0x90),
    ("D4", "2QD4",  600, 600, 4,  9, 0, 2, 1, 36, (1, 3, 4), 0x90),
    ("E",  "E",     600, 600, 3, 10, 0, 1, 1, 36, (1, 2, 3), 0x88),
    ("E2", "E2",    600, 600, 6, 10, 0, 3, 1, 36, (1, 2, 3), 0x88),
    ("F",  "F",     600, 600, 4, 13, 0, 1, 1, 48, (1, 2, 3), 0x88),
    ("G",  "G",     600, 600, 3, 11, 0, 0, 1, 54, (1, 3, 4), 0x88),
    ("H",  "H",     600, 600, 4, 16, 0, 0, 1, 72, (1, 3, 4), 0x88),
    ("U",  "U",     600, 600, 1,  4, 0, 0, 1, 14, (1, 3, 4), 0x48),
    ("U2", "U2",    600, 600, 2,  4, 0, 2, 1, 14, (1, 3, 4), 0x48),
    ("U2", "U2HQ",  600, 600, 2,  4, 1, 0, 1, 14, (1, 3, 4), 0x48),
    ("U3", "U3",    600, 600, 3,  4, 0, 0, 1, 14, (1, 3, 4), 0x48),
    ("U4", "U4",    600, 600, 4,  4, 0, 2, 1, 14, (1, 3, 4), 0x48),
    ("U4", "U4HQ",  600, 600, 4,  4, 1, 0, 1, 14, (1, 3, 4), 0x48),
    ("U",  "2QU",   600, 600, 1,  4, 0, 2, 1, 14, (1, 3, 4), 0x50),
    ("U2", "2QU2",  600, 600, 2,  4, 0, 2, 1, 14, (1, 3, 4), 0x50),
    ("U3", "2QU3",  600, 600, 3,  4, 0, 2, 1, 14, (1, 3, 4), 0x50),
    ("U4", "2QU4",  600, 600, 4,  4, 0, 2, 1, 14, (1, 3, 4), 0x50),
    ("V",  "V",     600, 600, 2,  6, 0, 0, 2, 28, (1, 3, 4), 0x48),
    ("V2", "V2",    600, 600, 4,  6, 0, 2, 1, 28, (1, 3, 4), 0x48),
    ("V2", "V2HQ",  600, 600, 4,  6, 1, 0, 1, 28, (1, 3, 4), 0x48),
    ("V3", "V3",    600, 600, 6,  6, 0, 0, 1, 28, (1, 3, 4), 0x48),
    ("V4", "V4",    600, 600, 8,  6, 0, 2, 1, 28, (1, 3, 4), 0x48),
    ("V4", "V4HQ",  600, 600, 8,  6, 1, 0, 1, 28, (1, 3, 4), 0x48),
    ("V",  "2QV",   600, 600, 1,  6, 0, 0, 2, 28, (1, 3, 4), 0x50),
    ("V2", "2QV2",  600, 600, 2,  6, 0, 2, 1, 28, (1, 3, 4), 0x50),
    ("V4", "2QV4",  600, 600, 4,  6, 0, 2, 1, 28, (1, 3, 4), 0x50),
    ("W",  "W",     600, 600, 3,  9, 0, 0, 1, 42, (1, 3, 4), 0x48),
    ("W2", "W2",    600, 600, 6,  9, 0, 2, 1, 42, (1, 3, 4), 0x48),
    ("X",  "X",     600, 600, 4, 11, 0, 0, 1, 56, (1, 3, 4), 0x48),
    ("T1", "T1",    600, 600, 1,  5, 0, 0, 1, 18, (0, 0, 0), 0xC1),
    ("T2", "T2",    600, 600, 1,  5, 0, 1, 1, 12, (0, 0, 0), 0xC1),
    ("T3", "T3",    300, 600, 1,  5, 0, 2, 1, 18, (0, 0, 0), 0xC1),
    ("T4", "T4",    300, 600, 1,  5, 0, 3, 1, 12, (0, 0, 0), 0xC1),
    ("T1", "T1",    600, 300, 1,  5, 0, 0, 1, 18, (0, 0, 0), 0x82),
    ("T2", "T2",    600, 300, 1,  5, 0, 1, 1, 12, (0, 0, 0), 0x82),
    ("T3", "T3",    300, 300, 1,  5, 0, 2, 1, 18, (0, 0, 0), 0x82),
    ("T4", "T4",    300, 300, 1,  5, 0, 3, 1, 12, (0, 0, 0), 0x82),
    ("T1", "T1",    600, 150, 1,  5, 0, 0, 1, 12, (0, 0, 0), 0x84),
    ("T2", "T2",    600, 150, 1,  5, 0, 1, 1, 18, (0, 0, 0), 0x84),
    ("T3", "T3",    300, 150, 1,  5, 0, 2, 1, 18, (0, 0, 0), 0x84),
    ("T4", "T4",    300, 150, 1,  5, 0, 3, 1, 18, (0, 0, 0), 0x84),
)]
# fmt: on

FLAG_FIRST_FAMILY = 0x80
FLAG_SECOND_FAMILY = 0x40
FLAG_SINGLE_INK_SET = 0x08
FLAG_DUAL_CMYK = 0x10
FLAG_DUAL_CMYK_WIDE = 0x20
DUAL_CMYK_WIDE_MODELS = (4, 7, 10, 14)

# With level 3 printed as the largest drop (size 4) the 'A' codes print as 'B'.
A_TO_B = {
    "A": "B", "A2": "B2", "A3": "B3", "A4": "B4", "A2HQ": "B2HQ", "A4HQ": "B4HQ",
    "2QAs": "2QBs", "2QA": "2QB", "2QA2": "2QB2", "2QA3": "2QB3", "2QA4": "2QB4",
}

# ---------------------------------------------------------------------------
# Level split: drop code per grey level, one row per pass phase of the split.
# The fourth 'V' row gives grey level 0 a drop 1, as the table stands: blank
# source (also the blank lines before and after the job) then prints a light
# pattern in the phases that use that row.
# ---------------------------------------------------------------------------

# fmt: off
LEVEL_SPLIT = {
    "C": ((0, 1, 0, 2, 2, 3, 2, 3),
          (0, 0, 2, 1, 2, 1, 3, 3)),
    "D": ((0, 1, 1, 2, 1, 1, 2, 3, 3),
          (0, 0, 1, 0, 2, 3, 2, 2, 3)),
    "E": ((0, 0, 1, 1, 1, 2, 2, 2, 3, 3),
          (0, 1, 0, 1, 2, 1, 2, 3, 2, 3),
          (0, 0, 1, 1, 1, 2, 2, 2, 3, 3)),
    "F": ((0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 2, 3),
          (0, 1, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3),
          (0, 0, 1, 0, 1, 1, 2, 2, 2, 3, 2, 3, 3),
          (0, 0, 0, 1, 1, 2, 1, 1, 2, 2, 3, 3, 3)),
    "G": ((0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3),
          (0, 1, 0, 1, 2, 2, 1, 2, 3, 2, 3),
          (0, 0, 1, 1, 0, 1, 2, 2, 2, 3, 3)),
    "H": ((0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 3, 3),
          (0, 1, 0, 1, 1, 1, 2, 1, 2, 2, 2, 2, 2, 3, 3, 3),
          (0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3),
          (0, 0, 0, 1, 1, 2, 1, 2, 1, 2, 2, 2, 3, 2, 2, 3)),
    "V": ((0, 1, 0, 1, 2, 3),
          (0, 0, 2, 2, 2, 3),
          (0, 0, 0, 0, 0, 0),
          (1, 1, 1, 2, 2, 3)),
    "W": ((0, 0, 1, 1, 1, 2, 2, 3, 3),
          (0, 1, 0, 1, 2, 1, 2, 2, 3),
          (0, 0, 1, 1, 1, 2, 2, 3, 3)),
    "X": ((0, 1, 0, 1, 1, 2, 2, 2, 2, 3, 3),
          (0, 0, 2, 1, 1, 1, 1, 2, 2, 2, 3),
          (0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3),
          (0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3)),
}
# fmt: on

LEVEL_SPLIT_CODES = ("C", "D", "F", "H", "V", "X")
HALF_COLUMN_CODES = ("A2", "B2", "U2")
THREE_BYTE_CODES = ("E", "G", "W")

# ---------------------------------------------------------------------------
# Heads per model: interleave, X and Y resolution (dpi), swathe nozzles (rows
# of one head's swathe raster), head nozzles, head offset constant (row span in
# 600-dpi pixels).
# ---------------------------------------------------------------------------

HeadGeometry = namedtuple(
    "HeadGeometry", "interleave xres yres swathe_nozzles head_nozzles offset_constant"
)

HEAD_GEOMETRY_VQ3 = HeadGeometry(4, 600, 150, 664, 2656, 688)
HEAD_GEOMETRY_HALF = HeadGeometry(2, 600, 300, 1328, 2656, 624)
HEAD_GEOMETRY_FULL = HeadGeometry(1, 600, 600, 2558, 2558, 432)


def head_geometry(model):
    if model == 8:
        return HEAD_GEOMETRY_VQ3
    if model in (14, 7, 10, 4):
        return HEAD_GEOMETRY_HALF
    return HEAD_GEOMETRY_FULL


# Models whose heads carry their nozzles in two columns, so that a section keeps
# its rows in the shifted layout (rows run backwards from the end, with room for
# the column offset). Our choice: the models with the 2656-nozzle heads, the same
# group whose line ring holds one head plus 256 lines. A job may override it with
# "shifted_rows".
TWO_COLUMN_HEAD_MODELS = (4, 7, 8, 10, 14)

# Models on which the line ring holds one head's nozzles plus 256 lines.
SINGLE_HEAD_RING_MODELS = (4, 7, 8, 10, 14)


def pass_multiplier(model):
    if model == 8:
        return 4
    if model in (4, 7, 10, 14):
        return 2
    return 1


# ---------------------------------------------------------------------------
# Parameters the conversion depends on: key (None when the parameter has only
# an id), id (0 when it has only a key), catalogue default, and model defaults.
# ---------------------------------------------------------------------------

ParamDef = namedtuple("ParamDef", "key id default model_defaults")


def _param_defs():
    defs = [
        ParamDef("Settings.ActiveHeadsRows", 211, 0, {}),
        ParamDef("HeadsLayout.HeadsPerColor", 300, 1, {}),
        ParamDef(
            "HeadsLayout.NumberOfColors", 299, 8,
            {3: 8, 5: 8, 6: 8, 7: 4, 8: 4, 9: 4, 14: 4},
        ),
        ParamDef("HeadsLayout.NumberOfHeads", 302, 1, {}),
        ParamDef("HeadsLayout.DisableNozzles.Bottom", 0, 0, {}),
        ParamDef("HeadsLayout.DGHsequence", 0, 1, {}),
        ParamDef("HeadsLayout.ForceDualCMYK", 0, 0, {}),
        ParamDef("InkSet.EnableDualCMYKmode", 267, 2, {}),
        ParamDef("Settings.Belt.ShadedPassSize", 965, 0, {}),
        ParamDef("Settings.Belt.SmartBidiOffset", 964, 101, {}),
        ParamDef("Status.PrintWidth", 41, 0, {}),
        ParamDef("Motion.Carriage.PrintingWidth", 944, 1800, {}),
        ParamDef(None, 1340, 0, {}),
    ]
    for c in range(8):
        defs.append(ParamDef("InkSet.Color%d.ColorIndex" % (c + 1), 251 + c, 0, {}))
        defs.append(ParamDef("InkSet.Color%d.InkWaveform" % (c + 1), 243 + c, "", {}))
        defs.append(ParamDef(None, 259 + c, 0, {}))
    return defs


PARAM_DEFS = _param_defs()

# Colour indexes of the ink colour list used by the dual-CMYK detection.
BLACK, YELLOW, CYAN, MAGENTA = 1, 6, 8, 11


class InputError(Exception):
    """Malformed job folder (exit code 1)."""


class NotCovered(Exception):
    """A job this reference does not derive (exit code 2)."""


class Params:
    """The job's parameters: the given values over the model's defaults."""

    def __init__(self, model, given):
        if not isinstance(given, dict):
            raise InputError('"params" must be an object')
        self.model = model
        self.values = {}
        used = set()
        for d in PARAM_DEFS:
            names = [n for n in (d.key, "id:%d" % d.id if d.id else None) if n]
            found = [n for n in names if n in given]
            if len(found) > 1 and given[found[0]] != given[found[1]]:
                raise InputError("parameter %s given twice with different values" % names[0])
            value = given[found[0]] if found else d.model_defaults.get(model, d.default)
            self.values[names[0]] = self._checked(names[0], value, d.default)
            used.update(found)
        self.not_used = sorted(set(given) - used)

    @staticmethod
    def _checked(name, value, default):
        if isinstance(default, str):
            if not isinstance(value, str):
                raise InputError("parameter %s must be a text" % name)
            return value
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise InputError("parameter %s must be a number" % name)
        if value != int(value):
            raise InputError("parameter %s must be a whole number" % name)
        return int(value)

    def __getitem__(self, name):
        return self.values[name]

    def by_id(self, ident):
        return self.values["id:%d" % ident]


# ---------------------------------------------------------------------------
# Job input
# ---------------------------------------------------------------------------

Job = namedtuple(
    "Job",
    "model width height xres yres passes direction hq levels_index levels "
    "bits_per_pixel test_flags head_rows uv shifted_rows params",
)


def _int_field(data, name, low, high):
    if name not in data:
        raise InputError('job.json lacks "%s"' % name)
    value = data[name]
    if isinstance(value, bool) or not isinstance(value, int):
        raise InputError('"%s" must be an integer' % name)
    if not low <= value <= high:
        raise InputError('"%s" = %d is outside %d..%d' % (name, value, low, high))
    return value


def _bool_field(data, name, default):
    value = data.get(name, default)
    if not isinstance(value, bool):
        raise InputError('"%s" must be true or false' % name)
    return value


def load_job(folder):
    path = os.path.join(folder, "job.json")
    try:
        with open(path, "rb") as f:
            data = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        raise InputError("cannot read %s: %s" % (path, e))
    if not isinstance(data, dict):
        raise InputError("job.json must hold an object")
    big = 1 << 31
    model = _int_field(data, "model", 0, 14)
    levels = data.get("levels")
    if (
        not isinstance(levels, list)
        or len(levels) != 4
        or not all(isinstance(v, int) and not isinstance(v, bool) for v in levels)
    ):
        raise InputError('"levels" must be a list of 4 integers')
    return Job(
        model=model,
        width=_int_field(data, "width", -big, big - 1),
        height=_int_field(data, "height", -big, big - 1),
        xres=_int_field(data, "xres", 0, 65535),
        yres=_int_field(data, "yres", 0, 65535),
        passes=_int_field(data, "passes", 0, 255),
        direction=_int_field(data, "direction", 0, 2),
        hq=_int_field(data, "hq", 0, 1),
        levels_index=_int_field(data, "levels_index", 0, 15),
        levels=tuple(levels),
        bits_per_pixel=_int_field(data, "bits_per_pixel", 2, 4),
        test_flags=_int_field(data, "test_flags", 0, big - 1),
        head_rows=_int_field(data, "head_rows", 1, 8),
        uv=_bool_field(data, "uv", False),
        shifted_rows=_bool_field(data, "shifted_rows", model in TWO_COLUMN_HEAD_MODELS),
        params=Params(model, data.get("params", {})),
    )


def read_pgm(path, width, height, maxval):
    """Grey levels of a binary PGM, one byte per pixel, as a list of rows."""
    try:
        with open(path, "rb") as f:
            blob = f.read()
    except OSError as e:
        raise InputError("cannot read %s: %s" % (path, e))
    fields, pos = [], 0
    while len(fields) < 4:
        while pos < len(blob) and blob[pos : pos + 1].isspace():
            pos += 1
        if blob[pos : pos + 1] == b"#":
            while pos < len(blob) and blob[pos : pos + 1] not in (b"\n", b"\r"):
                pos += 1
            continue
        start = pos
        while pos < len(blob) and not blob[pos : pos + 1].isspace() and blob[pos : pos + 1] != b"#":
            pos += 1
        if start == pos:
            raise InputError("%s: truncated header" % path)
        fields.append(blob[start:pos])
    pos += 1  # the single whitespace byte after maxval
    if fields[0] != b"P5" or not all(f.isdigit() for f in fields[1:]):
        raise InputError("%s: not a binary PGM" % path)
    w, h, m = (int(f) for f in fields[1:])
    if (w, h) != (width, height):
        raise InputError("%s: %dx%d, the job is %dx%d" % (path, w, h, width, height))
    if m != maxval:
        raise InputError("%s: maxval %d, the job needs %d" % (path, m, maxval))
    pixels = blob[pos : pos + w * h]
    if len(pixels) != w * h:
        raise InputError("%s: pixel data truncated" % path)
    if w * h and max(pixels) > maxval:
        raise InputError("%s: a grey level exceeds %d" % (path, maxval))
    return [pixels[y * w : (y + 1) * w] for y in range(h)]


def pack_line(grey, bits_per_pixel, bytes_per_line):
    """One ring line: pixels packed from the most significant bits, the rest zero."""
    line = bytearray(bytes_per_line)
    per_byte = 8 // bits_per_pixel
    for x, g in enumerate(grey):
        shift = 8 - bits_per_pixel * (x % per_byte + 1)
        line[x // per_byte] |= g << shift
    return bytes(line)


# ---------------------------------------------------------------------------
# Mode choice
# ---------------------------------------------------------------------------


def mode_code_value(code):
    """The code packed as a multi-character constant, first character highest."""
    value = 0
    for ch in code:
        value = value * 256 + ord(ch)
    return value


def prepared_table(model):
    """The table as the printer holds it: passes of the ordinary rows multiplied
    by the model's pass multiplier (a stored 0 becomes 1); test rows unchanged."""
    m = pass_multiplier(model)
    first_test = next(i for i, r in enumerate(MODE_TABLE) if r.name.startswith("T"))
    rows = []
    for i, r in enumerate(MODE_TABLE):
        if i < first_test:
            r = r._replace(passes=max(r.passes * m, 1))
        rows.append(r)
    return rows


def dual_cmyk_detected(params):
    if params["HeadsLayout.NumberOfColors"] != 8:
        return False
    indexes = [params["InkSet.Color%d.ColorIndex" % (c + 1)] for c in range(8)]
    inks = [params["InkSet.Color%d.InkWaveform" % (c + 1)] for c in range(8)]
    for colour in (BLACK, CYAN, MAGENTA, YELLOW):
        channels = [c for c in range(8) if indexes[c] == colour]
        if len(channels) != 2 or inks[channels[0]] != inks[channels[1]]:
            return False
    return True


def dual_cmyk(job):
    """The ink set in force once the waveform scan has settled it: forced on,
    kept on (1, or 2 meaning "follow the detection") only when detected, and
    always on for a 'VQ3' with two heads per colour channel."""
    p = job.params
    if p["HeadsLayout.ForceDualCMYK"] == 1:
        return True
    if job.model == 8 and p["HeadsLayout.NumberOfHeads"] == 2:
        return True
    return p["InkSet.EnableDualCMYKmode"] in (1, 2) and dual_cmyk_detected(p)


def listed_rows(job):
    model = job.model
    mask = pass_multiplier(model)
    if dual_cmyk(job):
        mask |= FLAG_DUAL_CMYK | (FLAG_DUAL_CMYK_WIDE if model in DUAL_CMYK_WIDE_MODELS else 0)
    else:
        mask |= FLAG_SINGLE_INK_SET
    family = FLAG_SECOND_FAMILY if job.uv else FLAG_FIRST_FAMILY
    return [r for r in prepared_table(model) if r.flags & family and r.flags & mask]


def job_passes(job):
    if not job.test_flags & 0x1 and job.model == 9 and job.passes < 2:
        return 2
    return job.passes


def row_matches(row, job, passes):
    return (
        row.xres == job.xres
        and row.yres == job.yres
        and row.passes == passes
        and row.levels - 1 == job.levels_index
        and row.max_dir >= job.direction
        and row.hq == job.hq
    )


def choose_mode(job):
    """The listed row the job prints with, and the code after substitutions."""
    passes = job_passes(job)
    listed = listed_rows(job)
    row = next((r for r in listed if row_matches(r, job, passes)), None)
    if row is None:
        exists = any(row_matches(r, job, passes) for r in prepared_table(job.model))
        raise NotCovered(
            "the engine refuses this job: error 249 sub-code %d (%s)"
            % ((5, "mode not available on this printer") if exists else (0, "no such mode"))
        )
    code = row.code
    if job.levels[3] == 4:
        code = A_TO_B.get(code, code)
    if job.test_flags & 0x8:
        code = {"T1": "T2", "T3": "T4"}.get(code, code)
    final = next((r for r in listed if r.code == code), row)
    return final, code, passes


def job_levels(job, row):
    levels = list(job.levels)
    if row.level_sizes[0]:
        levels[1:4] = row.level_sizes
    if not job.params["HeadsLayout.DGHsequence"] and row.name[0] in "DGH":
        levels[1:4] = (1, 2, 4)
    return levels


# ---------------------------------------------------------------------------
# Job set-up: swathe geometry
# ---------------------------------------------------------------------------


def active_rows_entry(heads_per_colour, index):
    """The entry of the active head rows list: (banks, first position). The list
    runs from all heads per colour down to one, every first position in turn;
    an index beyond its end selects the first entry."""
    entries = [
        (banks, first)
        for banks in range(heads_per_colour, 0, -1)
        for first in range(heads_per_colour - banks + 1)
    ]
    return entries[index] if 0 <= index < len(entries) else entries[0]


def pass_feeds(usable, shaded, passes, interlace):
    """Line feed of every pass: equal shares, the interlace adjustment on every
    pass but the last, the last pass taking what is left so that the feeds add
    up to the swathe's lines."""
    total = (usable - shaded) * interlace
    step = (usable - shaded) // passes * interlace
    feeds = []
    for i in range(passes - 1):
        feed = step
        if interlace == 2:
            feed += 1 if i % 2 == 0 else -1
        elif interlace == 4:
            feed += (1, 1, 1, -3)[i % 4]
        feeds.append(feed)
    feeds.append(total - sum(feeds))
    return feeds


def smart_feeds(passes, offset, active, banks, shaded):
    feeds = [0] * passes
    feeds[0] = offset
    if passes > 1:
        feeds[1] = active * banks - 2 * offset - shaded
    return feeds


def total_swathes_and_lines(height, preload, feeds, base):
    """Swathes needed until the summed feeds reach the job's lines (preload
    included), and the lines the job then runs through."""
    height = max(height, 0)
    if sum(feeds) <= 0:
        raise NotCovered("the pass feeds never advance; the job would not end")
    passes = len(feeds)
    count, fed = 0, 0
    while fed < height + preload:
        fed += feeds[count % passes]
        count += 1
    lines = base + sum(feeds[j % passes] for j in range(count - 1)) + 48
    return count, lines


Geometry = namedtuple(
    "Geometry",
    "mode_name mode_code family passes interlace passes_per_interlace levels "
    "swathe_nozzles head_nozzles active_nozzles banks first_position usable_rows "
    "ring_lines bytes_per_line print_width width section_width section_xres "
    "shifted_rows bytes_per_nozzle_row row_start_offset section_size smart "
    "smart_offset shaded feeds initial_feed preload total_swathes total_lines "
    "bank_starts",
)


def family_of(code):
    if code in LEVEL_SPLIT_CODES:
        return "level-split"
    if code in HALF_COLUMN_CODES:
        return "half-column"
    if code in THREE_BYTE_CODES:
        return "3-byte"
    return None


def check_covered(job, code, family):
    """The job's source depth must be the one its levels ask for (4 bits above
    four levels, else 2): the level-split tables read 4-bit pixels, the
    half-column tables 2-bit ones."""
    if family is None:
        raise NotCovered("mode '%s' is outside the covered families" % code)
    bpp = 4 if job.levels_index > 3 else 2
    if job.bits_per_pixel != bpp:
        raise NotCovered(
            "mode '%s' with levels index %d takes %d-bit sources, the job has %d"
            % (code, job.levels_index, bpp, job.bits_per_pixel)
        )


def section_layout(shifted, offset_constant, section_xres, section_width):
    """Bytes per nozzle row and row start offset of the section."""
    packed = section_width * 2 // 8
    if not shifted:
        return packed, 0
    bytes_per_row = (offset_constant * 2 + 1056) * section_xres // 2400 + packed
    return bytes_per_row, (offset_constant + 528) * section_xres // 2400


def derive_geometry(job):
    row, code, passes = choose_mode(job)
    family = family_of(code)
    check_covered(job, code, family)
    p = job.params
    if job.width <= 0:
        raise NotCovered("the engine refuses a width of %d: error 249 sub-code 1" % job.width)
    if job.width > (p["Motion.Carriage.PrintingWidth"] + 200) * job.xres / 25.4:
        raise NotCovered("job wider than the carriage: error 249 sub-code 1")
    heads = head_geometry(job.model)
    interlace = job.yres // heads.yres
    if interlace < 1 or passes // interlace < 1:
        raise NotCovered("y resolution %d below the heads' %d" % (job.yres, heads.yres))
    shaded = 0 if job.test_flags & 0x1 else p["Settings.Belt.ShadedPassSize"]
    if shaded > 0:
        raise NotCovered("shaded passes use random fading masks")
    if not 1 <= p["HeadsLayout.HeadsPerColor"] <= 8:
        raise InputError("HeadsLayout.HeadsPerColor must be 1..8")
    banks, first = active_rows_entry(p["HeadsLayout.HeadsPerColor"], p["Settings.ActiveHeadsRows"])
    active = heads.swathe_nozzles - p["HeadsLayout.DisableNozzles.Bottom"]
    if active <= 0:
        raise NotCovered("no active nozzles left")
    usable = active * banks // passes * passes
    ring = max(p["HeadsLayout.HeadsPerColor"], 2) * heads.head_nozzles + 256
    if job.model == 12:
        ring *= 2
    if job.model in SINGLE_HEAD_RING_MODELS:
        ring = heads.head_nozzles + 256

    smart = job.direction == 2
    smart_offset = p["Settings.Belt.SmartBidiOffset"]
    if smart:
        bank_starts = [active * interlace * (b + 1) - smart_offset for b in range(banks)]
        feeds = smart_feeds(passes, smart_offset, active, banks, shaded)
        initial_feed = usable * interlace
        base = active * interlace * banks - smart_offset
    else:
        bank_starts = [active * interlace * (b + 1) for b in range(banks - 1)]
        bank_starts.append(usable * interlace)
        feeds = pass_feeds(usable, shaded, passes, interlace)
        initial_feed = usable * interlace - sum(feeds[:-1])
        base = usable * interlace
    preload = usable * interlace - initial_feed
    total_swathes, total_lines = total_swathes_and_lines(job.height, preload, feeds, base)

    # A print width of 0 (never set) stands for the machine's printing width, as
    # the boot makes it.
    clamp = p["Status.PrintWidth"] or p["Motion.Carriage.PrintingWidth"]
    print_width = min(job.width, int(clamp * job.xres / 25.4))
    width = (print_width + 31) // 32 * 32
    section_width, section_xres = width, job.xres
    if family == "half-column":
        section_width, section_xres = width // 2, job.xres // 2
    bytes_per_row, row_start = section_layout(
        job.shifted_rows, heads.offset_constant, section_xres, section_width
    )
    return Geometry(
        mode_name=row.name, mode_code=code, family=family, passes=passes,
        interlace=interlace, passes_per_interlace=passes // interlace,
        levels=job_levels(job, row), swathe_nozzles=heads.swathe_nozzles,
        head_nozzles=heads.head_nozzles, active_nozzles=active, banks=banks,
        first_position=first, usable_rows=usable, ring_lines=ring,
        bytes_per_line=(job.width + 64) * job.bits_per_pixel // 8,
        print_width=print_width, width=width, section_width=section_width,
        section_xres=section_xres, shifted_rows=job.shifted_rows,
        bytes_per_nozzle_row=bytes_per_row, row_start_offset=row_start,
        section_size=heads.swathe_nozzles * bytes_per_row, smart=smart,
        smart_offset=smart_offset, shaded=shaded, feeds=feeds,
        initial_feed=initial_feed, preload=preload, total_swathes=total_swathes,
        total_lines=total_lines, bank_starts=bank_starts,
    )


# ---------------------------------------------------------------------------
# Print processor: which ring lines make which swathe of which bank
# ---------------------------------------------------------------------------


def bank_rows(geo, bank):
    """Nozzle rows of a bank's swathe: a whole head, the last bank what is left."""
    if bank == geo.banks - 1:
        return geo.usable_rows - (geo.banks - 1) * geo.active_nozzles
    return geo.active_nozzles


def first_ring_lines(geo):
    """First ring line L of every (swathe, bank): the bank's start line less the
    lines its rows span; the start then advances by the pass's feed."""
    first = {}
    for b in range(geo.banks):
        start = geo.bank_starts[b]
        for s in range(geo.total_swathes):
            first[(s, b)] = start - bank_rows(geo, b) * geo.interlace
            start += geo.feeds[s % geo.passes]
    return first


SwatheRows = namedtuple("SwatheRows", "rows first_position first_line")


def swathe_rows(geo, params, swathe, bank, first_line):
    """Rows converted into one section, the section row of the first one and the
    ring line of the first one. We take the rows from the active nozzles, as the
    print processor does when it places L; the model's swathe nozzles would read
    lines that have not arrived when bottom nozzles are disabled."""
    rows = bank_rows(geo, bank) - params.by_id(1340)
    position = 0
    # Smart bidirectional passes: the odd passes of the last bank leave out the
    # offset's rows at their end; the even passes of bank 0 leave them out at
    # their start, so their first row sits that many rows into the section and
    # reads that many lines (lines, not interlaced rows) further on.
    if geo.smart:
        last = geo.banks - 1
        if swathe % 2 == 1 and bank == last:
            rows -= geo.smart_offset
        if swathe % 2 == 0 and bank == 0:
            rows -= geo.smart_offset
            position = geo.smart_offset
            first_line += geo.smart_offset
    return SwatheRows(max(rows, 0), position, first_line)


# ---------------------------------------------------------------------------
# Conversion tables
# ---------------------------------------------------------------------------


def nibble_words(levels_index):
    """Every 16-bit source word whose four 4-bit pixels are grey levels
    0..levels index, with the pixels (p0, p1, p2, p3). p0 is the high nibble of
    the first byte, which is the low byte of the little-endian word."""
    for p0 in range(levels_index + 1):
        for p1 in range(levels_index + 1):
            for p2 in range(levels_index + 1):
                for p3 in range(levels_index + 1):
                    yield p0 * 16 + p1 + p2 * 4096 + p3 * 256, (p0, p1, p2, p3)


def split_row(letter, j):
    rows = LEVEL_SPLIT[letter]
    return rows[j % len(rows)]


def level_split_tables(letter, phases, levels_index):
    """One table per phase i: pixel k of a group takes split row i + k. Words with
    a grey level above the job's levels index stay 0."""
    tables = []
    for i in range(phases):
        rows = [split_row(letter, i + k) for k in range(4)]
        table = [0] * 65536
        for word, px in nibble_words(levels_index):
            table[word] = (
                rows[0][px[0]] << 6 | rows[1][px[1]] << 4 | rows[2][px[2]] << 2 | rows[3][px[3]]
            )
        tables.append(table)
    return tables


def three_byte_tables(letter, phases, levels_index):
    """Per phase i, three tables, one per word a of a group of three words (12
    pixels): pixel k of word a takes split row a + i + k, the fourth pixel row
    a + i again."""
    tables = []
    for i in range(phases):
        per_word = []
        for a in range(3):
            r = [split_row(letter, a + i + k) for k in (0, 1, 2, 0)]
            table = [0] * 65536
            for word, px in nibble_words(levels_index):
                table[word] = r[0][px[0]] << 6 | r[1][px[1]] << 4 | r[2][px[2]] << 2 | r[3][px[3]]
            per_word.append(table)
        tables.append(per_word)
    return tables


def half_column_tables():
    """Table 0 keeps the even pixels s0 s2 s4 s6 of a word of eight 2-bit
    pixels, table 1 the odd ones s1 s3 s5 s7 (s0 in the top bits of the first
    byte, which is the word's low byte)."""
    tables = ([0] * 65536, [0] * 65536)
    for word in range(65536):
        first, second = word & 0xFF, word >> 8
        pixels = [(first >> (6 - 2 * k)) & 3 for k in range(4)]
        pixels += [(second >> (6 - 2 * k)) & 3 for k in range(4)]
        for t in (0, 1):
            out = 0
            for px in pixels[t::2]:
                out = out << 2 | px
            tables[t][word] = out
    return tables


class Converter:
    """Turns one ring line into one nozzle row for a pass phase."""

    def __init__(self, geo, levels_index):
        self.geo = geo
        letter = geo.mode_code[0]
        if geo.family == "level-split":
            self.tables = level_split_tables(letter, geo.passes_per_interlace, levels_index)
            self.words = -(-geo.print_width // 4)
        elif geo.family == "3-byte":
            self.tables = three_byte_tables(letter, geo.passes_per_interlace, levels_index)
            self.words = 3 * -(-geo.print_width // 12)
        else:
            self.tables = half_column_tables()
            self.words = geo.section_width // 4
        if 2 * self.words > geo.bytes_per_line:
            raise NotCovered("a row would read past its ring line")

    def row(self, line, phase):
        words = struct.unpack_from("<%dH" % self.words, line)
        table = self.tables[phase]
        if self.geo.family == "3-byte":
            return bytes(table[k % 3][w] for k, w in enumerate(words))
        return bytes(table[w] for w in words)


# ---------------------------------------------------------------------------
# Swathe head data
# ---------------------------------------------------------------------------


def colour_prints(params, c):
    """A head row prints when its colour is installed (within the colour count,
    with an ink and a colour index), has a colour code, and is not suppressed."""
    if c >= params["HeadsLayout.NumberOfColors"]:
        return False
    ink = params["InkSet.Color%d.InkWaveform" % (c + 1)].strip()
    if not ink or ink.lower() == "not set":
        return False
    return params["InkSet.Color%d.ColorIndex" % (c + 1)] != 0 and params.by_id(259 + c) == 0


def row_start(geo, position):
    """Byte offset of a section row: rows are addressed in 32-bit words."""
    w = geo.bytes_per_nozzle_row // 4
    if not geo.shifted_rows:
        return position * w * 4
    last = ((geo.swathe_nozzles - 1) * geo.bytes_per_nozzle_row + geo.row_start_offset) // 4
    return (last - position * w) * 4


class RingLines:
    """Ring lines by their number since the job started: the preload's blank
    lines, then the job's lines, then the blank tail."""

    def __init__(self, sources, geo, job):
        self.lines = [
            [pack_line(grey, job.bits_per_pixel, geo.bytes_per_line) for grey in source]
            for source in sources
        ]
        self.blank = bytes(geo.bytes_per_line)
        self.preload = geo.preload

    def line(self, head_row, number):
        n = number - self.preload
        lines = self.lines[head_row]
        return lines[n] if 0 <= n < len(lines) else self.blank


def compute_section(geo, converter, ring, params, head_row, bank, swathe, first_line, cache):
    section = bytearray(geo.section_size)
    if not colour_prints(params, head_row):
        return section
    phase = (swathe % geo.passes) // geo.interlace
    # Without head controllers every head position holds the empty head record,
    # whose compatibility mark is clear, so the reduced-drop correction (codes 1
    # and 3 dropped) never applies here.
    span = swathe_rows(geo, params, swathe, bank, first_line)
    for r in range(span.rows):
        number = span.first_line + r * geo.interlace
        key = (head_row, number, phase)
        data = cache.get(key)
        if data is None:
            data = converter.row(ring.line(head_row, number), phase)
            cache[key] = data
        start = row_start(geo, span.first_position + r)
        # A row may spill into the next one (3-byte groups wider than the row);
        # only a write past the section is refused, as the engine refuses it.
        if start < 0 or start + len(data) > len(section):
            raise NotCovered(
                "swathe %d, head row %d, bank %d: row %d would be written outside "
                "its section (the engine fails such a swathe)" % (swathe, head_row, bank, r)
            )
        section[start : start + len(data)] = data
    return section


def geometry_record(geo, job, firsts):
    record = geo._asdict()
    record["mode_code_value"] = "0x%X" % mode_code_value(geo.mode_code)
    record["params_not_used"] = job.params.not_used
    record["swathes"] = []
    for (s, b), first in sorted(firsts.items()):
        span = swathe_rows(geo, job.params, s, b, first)
        for c in range(job.head_rows):
            record["swathes"].append(
                {
                    "swathe": s, "head_row": c, "bank": b, "first_line": first,
                    "phase": (s % geo.passes) // geo.interlace, "rows": span.rows,
                    "first_section_row": span.first_position,
                    "first_line_converted": span.first_line,
                    "prints": colour_prints(job.params, c),
                }
            )
    return record


def run(job_folder, out_folder):
    job = load_job(job_folder)
    geo = derive_geometry(job)
    maxval = (1 << job.bits_per_pixel) - 1
    sources = [
        read_pgm(os.path.join(job_folder, "src-%d.pgm" % c), job.width, max(job.height, 0), maxval)
        for c in range(job.head_rows)
    ]
    converter = Converter(geo, job.levels_index)
    ring = RingLines(sources, geo, job)
    firsts = first_ring_lines(geo)
    os.makedirs(out_folder, exist_ok=True)
    clear_output(out_folder)
    try:
        for c in range(job.head_rows):
            cache = {}
            for (s, b), first in sorted(firsts.items()):
                section = compute_section(geo, converter, ring, job.params, c, b, s, first, cache)
                with open(os.path.join(out_folder, "ref-%03d-%d-%d.bin" % (s, c, b)), "wb") as f:
                    f.write(section)
        with open(os.path.join(out_folder, "geometry.json"), "w") as f:
            json.dump(geometry_record(geo, job, firsts), f, indent=1)
            f.write("\n")
    except BaseException:
        clear_output(out_folder)
        raise


def clear_output(folder):
    """Removes what an earlier run left, so that no stale section is compared."""
    for name in os.listdir(folder):
        if name == "geometry.json" or (name.startswith("ref-") and name.endswith(".bin")):
            os.remove(os.path.join(folder, name))


# ---------------------------------------------------------------------------
# Self-test: worked examples that hold without the engine
# ---------------------------------------------------------------------------


def _check(failures, name, got, expected):
    if got != expected:
        failures.append("%s: got %r, expected %r" % (name, got, expected))


def _word(pixels, bits):
    line = pack_line(pixels, bits, 2)
    return line[0] | line[1] << 8


def _self_test_level_split(failures):
    t = level_split_tables("C", 2, 7)
    for level, drop in ((7, 3), (4, 2)):
        w = _word([level] * 4, 4)
        byte = drop * 0x55
        _check(failures, "C level %d, phase 0" % level, t[0][w], byte)
        _check(failures, "C level %d, phase 1" % level, t[1][w], byte)
    # A level-1 pixel: columns 0 and 2 print drop 1 in phase 0 only, columns 1
    # and 3 in phase 1 only.
    for col in range(4):
        px = [0] * 4
        px[col] = 1
        w = _word(px, 4)
        shift = 6 - 2 * col
        expected = (1 << shift, 0) if col % 2 == 0 else (0, 1 << shift)
        _check(failures, "C level 1 in column %d" % col, (t[0][w], t[1][w]), expected)
    # A grey level above the job's levels index leaves the whole group blank.
    _check(failures, "C level 8 blank", t[0][_word([8, 7, 7, 7], 4)], 0)
    # When the phases match the split rows, every pixel position receives each
    # row exactly once over the passes.
    for letter in ("C", "D", "F", "H", "X"):
        rows = LEVEL_SPLIT[letter]
        tables = level_split_tables(letter, len(rows), len(rows[0]) - 1)
        _check_rows_over_phases(failures, letter, tables)
    for letter in THREE_BYTE_CODES:
        tables = three_byte_tables(letter, 3, len(LEVEL_SPLIT[letter][0]) - 1)
        for a in range(3):
            _check_rows_over_phases(failures, "%s word %d" % (letter, a), [t[a] for t in tables])


def _check_rows_over_phases(failures, name, tables):
    rows = LEVEL_SPLIT[name[0]]
    for level in range(len(rows[0])):
        w = _word([level] * 4, 4)
        expected = sorted(r[level] for r in rows)
        for col in range(4):
            got = sorted((t[w] >> (6 - 2 * col)) & 3 for t in tables)
            _check(failures, "%s level %d column %d" % (name, level, col), got, expected)


def _self_test_half_column(failures):
    t = half_column_tables()
    w = _word([1, 2, 3, 0, 3, 2, 1, 0], 2)
    _check(failures, "A2 even columns", t[0][w], 0b01111101)
    _check(failures, "A2 odd columns", t[1][w], 0b10001000)


def _self_test_geometry(failures):
    feeds = pass_feeds(400, 0, 4, 2)
    _check(failures, "feeds 400 rows, 4 passes, interlace 2", feeds, [201, 199, 201, 199])
    _check(failures, "feeds interlace 4", pass_feeds(664, 0, 8, 4)[:4], [333, 333, 333, 329])
    _check(
        failures, "active rows with 3 heads per colour",
        [active_rows_entry(3, i) for i in range(7)],
        [(3, 0), (2, 0), (2, 1), (1, 0), (1, 1), (1, 2), (3, 0)],
    )
    # 'A2' on a model with half-height swathes: four passes, interlace 2, and a
    # shifted section of half the width.
    job = Job(
        model=4, width=64, height=2000, xres=600, yres=600, passes=4, direction=0,
        hq=0, levels_index=3, levels=(0, 1, 2, 3), bits_per_pixel=2, test_flags=0,
        head_rows=1, uv=False, shifted_rows=True, params=Params(4, {"Status.PrintWidth": 100}),
    )
    geo = derive_geometry(job)
    _check(failures, "A2 interlaced feeds", geo.feeds, [665, 663, 665, 663])
    _check(failures, "A2 interlaced preload", geo.preload, 1993)
    firsts = first_ring_lines(geo)
    _check(
        failures, "A2 first lines", [firsts[(s, 0)] for s in range(5)], [0, 665, 1328, 1993, 2656]
    )
    _check(
        failures, "A2 shifted section",
        (geo.section_width, geo.bytes_per_nozzle_row, geo.row_start_offset, geo.section_size),
        (32, 296, 144, 1328 * 296),
    )
    table = {r.code: r.passes for r in prepared_table(8)}
    _check(failures, "model 8 passes of C and A", (table["C"], table["A"]), (8, 4))
    _check(failures, "stored 0 passes", prepared_table(0)[0].passes, 1)
    _check(failures, "code A2", mode_code_value("A2"), 0x4132)


def _self_test_catalogue(failures):
    here = os.path.dirname(os.path.abspath(__file__))
    golden = os.path.join(here, "..", "..", "..", "machine", "tests", "golden")
    try:
        with open(os.path.join(golden, "catalogue.txt")) as f:
            listing = [line.rstrip("\n").split("|") for line in f]
    except OSError:
        return
    by_key = {f[0]: f for f in listing if f[0]}
    by_id = {f[1]: f for f in listing if not f[0]}
    for d in PARAM_DEFS:
        f = by_key.get(d.key) if d.key else by_id.get(str(d.id))
        if f is None:
            failures.append("parameter %s missing from the catalogue" % (d.key or d.id))
            continue
        _check(failures, "id of %s" % (d.key or d.id), int(f[1]), d.id)
        default = f[4]
        _check(failures, "default of %s" % (d.key or d.id), str(d.default), default)
    par = os.path.join(golden, "par", "model8", "HeadsLayout.par")
    try:
        with open(par) as f:
            values = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        _check(failures, "model 8 colours", values.get("HeadsLayout.NumberOfColors"), "4")
    except OSError:
        pass


def _write_job(folder, job, sources, maxval):
    with open(os.path.join(folder, "job.json"), "w") as f:
        json.dump(job, f)
    for c, rows in enumerate(sources):
        with open(os.path.join(folder, "src-%d.pgm" % c), "wb") as f:
            f.write(b"P5\n%d %d\n%d\n" % (job["width"], job["height"], maxval))
            f.write(bytes(v for row in rows for v in row))


def _self_test_job(failures):
    """A small 'C' job of two passes on a model with one full-height head."""
    job = {
        "model": 0, "width": 8, "height": 3, "xres": 600, "yres": 600, "passes": 2,
        "direction": 0, "hq": 0, "levels_index": 7, "levels": [0, 1, 2, 3],
        "bits_per_pixel": 4, "test_flags": 0, "head_rows": 2,
        "params": {"InkSet.Color1.ColorIndex": 1, "InkSet.Color1.InkWaveform": "ink",
                   "Status.PrintWidth": 100},
    }
    source = [[7] * 8, [1, 0, 1, 0, 0, 0, 0, 0], [4] * 8]
    with tempfile.TemporaryDirectory() as tmp:
        _write_job(tmp, job, [source, source], 15)
        out = os.path.join(tmp, "out")
        run(tmp, out)
        with open(os.path.join(out, "geometry.json")) as f:
            geo = json.load(f)
        _check(failures, "job feeds", geo["feeds"], [1279, 1279])
        _check(failures, "job preload", geo["preload"], 1279)
        _check(failures, "job swathes", geo["total_swathes"], 2)
        section = (geo["bytes_per_nozzle_row"], geo["section_size"])
        _check(failures, "job section", section, (8, 2558 * 8))
        with open(os.path.join(out, "ref-001-0-0.bin"), "rb") as f:
            s1 = f.read()
        # Swathe 1 starts one feed further: job line 0 lies on nozzle row 0.
        row = lambda n: s1[n * 8 : n * 8 + 2]
        _check(failures, "swathe 1 level 7", row(0), b"\xff\xff")
        _check(failures, "swathe 1 level 1 in phase 1", row(1), b"\x00\x00")
        _check(failures, "swathe 1 level 4", row(2), b"\xaa\xaa")
        with open(os.path.join(out, "ref-001-1-0.bin"), "rb") as f:
            _check(failures, "head row without ink", f.read(), bytes(2558 * 8))
        job["passes"] = 3
        _write_job(tmp, job, [source, source], 15)
        try:
            run(tmp, out)
            failures.append("a job without a mode was not refused")
        except NotCovered:
            pass


def self_test():
    failures = []
    _self_test_level_split(failures)
    _self_test_half_column(failures)
    _self_test_geometry(failures)
    _self_test_catalogue(failures)
    _self_test_job(failures)
    for f in failures:
        print("FAIL", f, file=sys.stderr)
    print("self-test: %s" % ("%d failure(s)" % len(failures) if failures else "ok"))
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print("usage: %s <job folder> <out folder> | --self-test" % argv[0], file=sys.stderr)
        return 1
    try:
        run(argv[1], argv[2])
    except InputError as e:
        print("swathe reference: %s" % e, file=sys.stderr)
        return 1
    except NotCovered as e:
        print("swathe reference: job not covered: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
