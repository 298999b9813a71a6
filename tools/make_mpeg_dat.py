#!/usr/bin/env python3
"""Generates data/MPEG.DAT and its manifest from the tables in data/tables/.

MPEG.DAT is the text file of named sections that both plug-ins read at run
time: the four Layer II bit allocation tables, the analysis and synthesis
windows, the absolute thresholds of psychoacoustic model 2 and the twelve
tables of psychoacoustic model 1.  Every number except the model-2
thresholds is copied as the standard prints it (the printed digits decide
the encoder's bits); the model-2 thresholds are computed here, see
model2_threshold_energy().

Usage:
  make_mpeg_dat.py            rewrite data/MPEG.DAT and data/MPEG.DAT.manifest
  make_mpeg_dat.py --check    regenerate in memory, exit 1 if either differs
  make_mpeg_dat.py --out F --manifest M   write elsewhere (tests use this)

Python 3 standard library only.  The output is byte-for-byte reproducible.
"""

import argparse
import math
import os
import sys
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_TABLES = os.path.join(REPO, "data", "tables")
DEFAULT_OUT = os.path.join(REPO, "data", "MPEG.DAT")
DEFAULT_MANIFEST = os.path.join(REPO, "data", "MPEG.DAT.manifest")

# The readers index at most 21 sections and read lines through an 80-byte
# buffer: a line holds at most 79 characters.
MAX_SECTIONS = 21
MAX_LINE = 79
MAX_NAME = 8

# Sampling frequencies of the model-1 table names: the header's
# sampling_frequency code 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz.
MODEL1_RATE_CODES = ((0, 44100), (1, 48000), (2, 32000))
# Model 2 numbers its threshold tables by rising rate instead.
MODEL2_TABLES = ((0, 32000), (1, 44100), (2, 48000))

# Model-1 FFT lengths (Layer I, Layer II): boundaries may reach line L/2,
# band table lines L/2 - 1.
MODEL1_FFT_LENGTH = {1: 512, 2: 1024}


class TableError(Exception):
    pass


def read_tsv(path):
    """Rows of a tab-separated table, comment and column-name lines dropped."""
    with open(path, encoding="ascii", newline="") as f:
        text = f.read()
    if "\r" in text:
        raise TableError(f"{path}: CR line ends")
    lines = [l for l in text.split("\n") if l and not l.startswith("#")]
    return [l.split("\t") for l in lines[1:]]


# --- Layer II bit allocation tables -----------------------------------------

def alloc_sections(tables):
    """alloc_0..alloc_3 from Tables B.2a-B.2d and the classes of B.4.

    Line format "sb code steps bits grouping class", one blank between
    fields.  grouping counts codewords per granule: 3 when the three samples
    go as three codewords, 1 for the grouped classes (3, 5, 9 steps), because
    the encoder multiplies the codeword bits by it.  Code 0 of a subband
    carries nbal in the bits column and zeros elsewhere, so its step count
    and class 0 price "no allocation" at a ratio of 0 dB.  Subbands at or
    above sblimit get no lines: their nbal stays 0 when a joint-stereo bound
    reaches past sblimit.
    """
    classes = {}
    for row in read_tsv(os.path.join(tables, "quant_classes.tsv")):
        qc, steps, _c, _d, grouped, samples, bits = row
        if grouped not in ("yes", "no"):
            raise TableError(f"quant class {qc}: grouping {grouped!r}")
        classes[int(qc)] = (int(steps), int(bits), 1 if grouped == "yes" else 3)
        if (grouped == "yes") != (int(samples) == 3):
            raise TableError(f"quant class {qc}: samples per codeword {samples}")
    if sorted(classes) != list(range(17)):
        raise TableError("quant classes are not 0..16")

    names = ("B.2a", "B.2b", "B.2c", "B.2d")
    rows = {n: [] for n in names}
    for row in read_tsv(os.path.join(tables, "alloc_tables.tsv")):
        rows[row[0]].append(row)

    sections = []
    for number, tname in enumerate(names):
        sblimit = int(rows[tname][0][1])
        lines = [str(sblimit)]
        expect_sb, expect_code = 0, 0
        nbal = 0
        for table, limit, sb, nb, code, steps, qc in rows[tname]:
            sb, code, steps = int(sb), int(code), int(steps)
            if int(limit) != sblimit:
                raise TableError(f"{tname}: sblimit changes")
            if code == 0:
                if sb != expect_sb or expect_code not in (0, 1 << nbal):
                    raise TableError(f"{tname}: subband {sb} out of order")
                nbal = int(nb)
                expect_sb += 1
                expect_code = 0
                if qc != "-" or steps != 0:
                    raise TableError(f"{tname} sb {sb}: code 0 has steps")
                lines.append(f"{sb} 0 0 {nbal} 0 0")
            else:
                if code != expect_code or int(nb) != nbal:
                    raise TableError(f"{tname} sb {sb}: code {code} out of order")
                csteps, bits, grouping = classes[int(qc)]
                if csteps != steps:
                    raise TableError(f"{tname} sb {sb} code {code}: steps {steps}"
                                     f" differ from class {qc}")
                lines.append(f"{sb} {code} {steps} {bits} {grouping} {qc}")
            expect_code += 1
        if expect_sb != sblimit or expect_code != (1 << nbal):
            raise TableError(f"{tname}: {expect_sb} subbands, sblimit {sblimit}")
        sections.append((f"alloc_{number}", lines))
    return sections


# --- Analysis and synthesis windows -----------------------------------------

def window_section(name, letter, tables, tsv, denominator_text):
    """512 coefficients in 128 pairs of lines.

    The first line of pair g holds C[4g]..C[4g+3] (or D) as "c[i]=value"
    with one blank between entries, the values being the standard's printed
    9-decimal digits, copied as text.  The readers ignore the second line;
    it gives the exact numerators n of the four values (D = n/65536,
    C = n/2^21), from which the printed digits were rounded.  No line starts
    with "[", which would read as a section header.
    """
    values = read_tsv(os.path.join(tables, tsv))
    integers = read_tsv(os.path.join(tables, "window_integers.tsv"))
    if [int(r[0]) for r in values] != list(range(512)):
        raise TableError(f"{tsv}: indices are not 0..511")
    if [int(r[0]) for r in integers] != list(range(512)):
        raise TableError("window_integers.tsv: indices are not 0..511")
    lines = []
    for g in range(128):
        group = range(4 * g, 4 * g + 4)
        lines.append(" ".join(f"{letter}[{i}]={values[i][1]}" for i in group))
        lines.append(f"  n/{denominator_text}: "
                     + " ".join(integers[i][1] for i in group))
    return (name, lines)


# --- Psychoacoustic model 1 --------------------------------------------------

def model1_sections(tables):
    """The twelve model-1 tables, named layer digit + "cb"/"th" + rate code.

    "cb": the count N_cb, then N_cb lines "i boundary" (FFT line numbers,
    Tables D.2a-f).  "th": the count N, the rows plus the entry 0 that the
    reader makes itself, then N - 1 lines "i line bark quiet" (Tables
    D.1a-f), bark and threshold in quiet (dB) copied as printed.
    """
    sections = []
    for layer in (1, 2):
        half = MODEL1_FFT_LENGTH[layer] // 2
        for code, rate in MODEL1_RATE_CODES:
            base = os.path.join(tables, "psy1", f"layer{layer}_{rate}")
            bounds = read_tsv(base + "_bounds.tsv")
            lines = [str(len(bounds))]
            previous = 0
            for i, row in enumerate(bounds):
                if int(row[0]) != i:
                    raise TableError(f"{base}_bounds.tsv: index {row[0]} at row {i}")
                line = int(row[1])
                if not previous <= line <= half:
                    raise TableError(f"{base}_bounds.tsv: boundary {line} at {i}")
                previous = line
                lines.append(f"{i} {line}")
            sections.append((f"{layer}cb{code}", lines))

            bands = read_tsv(base + "_bands.tsv")
            lines = [str(len(bands) + 1)]
            previous = 0
            for i, row in enumerate(bands, start=1):
                index, line, _freq, bark, quiet = row
                if int(index) != i:
                    raise TableError(f"{base}_bands.tsv: index {index} at row {i}")
                if not previous <= int(line) <= half - 1:
                    raise TableError(f"{base}_bands.tsv: line {line} at {i}")
                previous = int(line)
                float(bark), float(quiet)
                lines.append(f"{i} {int(line)} {bark} {quiet}")
            sections.append((f"{layer}th{code}", lines))
    return sections


# --- Psychoacoustic model 2 --------------------------------------------------
#
# Model 2 compares line energies E[k] = |X[k]|^2, where X is the 1024-point
# transform of w[n] * x[n], x the 16-bit samples at their integer scale and
# w[n] = 0.5 * (1 - cos(2 pi (n - 0.5) / 1024)) the Hann window shifted half a
# sample.  Its absolute threshold table has to be in those units.
#
# Calibration.  A full-scale sine is 96 dB.  Full scale is amplitude
# A = 32768, the 16-bit range that the encoder's 2^-15 input scale maps to
# 1.0.  For x[n] = A cos(2 pi k0 n / N + p) with N = 1024 and k0 in 2..510,
#   X[k0] = (A/2) e^(jp) W(0) + (A/2) e^(-jp) W(2 k0),
# with W the transform of the window.  w[n] = 1/2 - (1/4) e^(j t (n - 1/2))
# - (1/4) e^(-j t (n - 1/2)), t = 2 pi / N, has W nonzero at bins 0 and +-1
# only, and W(0) = sum w[n] = N/2 (the cosine sums to zero over a period,
# shifted or not).  So |X[k0]| = A N / 4 = 2^23 and the peak energy is
#   E_fs = (A N / 4)^2 = 2^46 = 70368744177664.
# The phase p and the half-sample shift do not change it.  check_calibration()
# confirms it with a direct transform.
#
# Threshold in quiet.  The curve of the model-1 tables,
#   T(f) = 3.64 (f/1000)^-0.8 - 6.5 exp(-0.6 (f/1000 - 3.3)^2)
#          + 0.001 (f/1000)^4  dB,
# limited to 68 dB as those tables are (it passes 68 dB near 16.2 kHz and
# would climb past 300 dB by 24 kHz).  Line k lies at f = k * rate / 1024 Hz.
# Line 0 (f = 0), where the curve has no finite value, gets the limit 68 dB:
# the curve rises without bound towards 0 Hz, so the limited curve is 68 dB
# there, and a DC offset is inaudible anyway.
#
# dB to energy:  E = E_fs * 10^((T - 96) / 10), so 96 dB is E_fs.
# Each value is printed with 10 significant digits.

FULL_SCALE = 32768
FFT_LENGTH = 1024
FULL_SCALE_ENERGY = float((FULL_SCALE * FFT_LENGTH // 4) ** 2)  # 2^46
FULL_SCALE_DB = 96.0
QUIET_LIMIT_DB = 68.0


def threshold_in_quiet_db(f):
    """Threshold in quiet at f Hz in dB, limited to 68 dB (68 at f = 0)."""
    if f <= 0.0:
        return QUIET_LIMIT_DB
    khz = f / 1000.0
    t = (3.64 * khz ** -0.8 - 6.5 * math.exp(-0.6 * (khz - 3.3) ** 2)
         + 0.001 * khz ** 4)
    return min(t, QUIET_LIMIT_DB)


def model2_threshold_energy(rate):
    """The 513 absolute thresholds of model 2 at rate Hz, line-energy units."""
    return [FULL_SCALE_ENERGY
            * 10.0 ** ((threshold_in_quiet_db(k * rate / FFT_LENGTH)
                        - FULL_SCALE_DB) / 10.0)
            for k in range(FFT_LENGTH // 2 + 1)]


def check_calibration():
    """Direct transform of full-scale sines: peak energy must be E_fs."""
    n = FFT_LENGTH
    window = [0.5 * (1.0 - math.cos((i - 0.5) * 2.0 * math.pi / n))
              for i in range(n)]
    for k0, phase in ((2, 0.0), (64, 0.7), (300, -1.9), (510, 2.5)):
        re = im = 0.0
        for i in range(n):
            x = FULL_SCALE * math.cos(2.0 * math.pi * k0 * i / n + phase)
            a = -2.0 * math.pi * k0 * i / n
            re += window[i] * x * math.cos(a)
            im += window[i] * x * math.sin(a)
        energy = re * re + im * im
        if abs(energy / FULL_SCALE_ENERGY - 1.0) > 1e-9:
            raise TableError(f"calibration: line {k0} energy {energy!r}")


def absthr_sections():
    """absthr_0..2: the table number, then 513 values, one a line."""
    sections = []
    for number, rate in MODEL2_TABLES:
        lines = [str(number)]
        lines += [f"{e:.9e}" for e in model2_threshold_energy(rate)]
        sections.append((f"absthr_{number}", lines))
    return sections


# --- The file ----------------------------------------------------------------

def build_sections(tables):
    check_calibration()
    sections = alloc_sections(tables)
    sections.append(window_section("enwindow", "c", tables,
                                   "analysis_window.tsv", "2^21"))
    sections.append(window_section("dewindow", "d", tables,
                                   "synthesis_window.tsv", "65536"))
    sections += absthr_sections()
    sections += model1_sections(tables)
    return sections


def check_layout(sections):
    """The container rules the readers depend on."""
    if len(sections) != MAX_SECTIONS:
        raise TableError(f"{len(sections)} sections, the index holds {MAX_SECTIONS}")
    seen = set()
    for name, lines in sections:
        if not name or len(name) > MAX_NAME or "]" in name:
            raise TableError(f"bad section name {name!r}")
        if name.lower() in seen:
            raise TableError(f"duplicate section {name}")
        seen.add(name.lower())
        for line in lines:
            # A line starting with "[" ends a section; "end]" in columns 2-5
            # ends the index scan.
            if (len(line) > MAX_LINE or line.startswith("[")
                    or line[1:5] == "end]" or not line.isascii()
                    or any(ord(ch) < 32 for ch in line)):
                raise TableError(f"{name}: bad line {line!r}")


# Text before the first header is outside every section.
PREAMBLE = "MPEG.DAT: ISO/IEC 11172-3 tables, made by tools/make_mpeg_dat.py"


def render(sections):
    if len(PREAMBLE) > MAX_LINE or PREAMBLE.startswith("["):
        raise TableError("bad preamble")
    out = [PREAMBLE]
    for name, lines in sections:
        out.append(f"[{name}]")
        out += lines
    out.append("[end]")
    return ("\n".join(out) + "\n").encode("ascii")


def crc32_text(data):
    return f"{zlib.crc32(data) & 0xFFFFFFFF:08x}"


def render_manifest(sections, data):
    out = ["# MPEG.DAT manifest, written by tools/make_mpeg_dat.py.",
           "# file: byte count, line count, CRC-32 (zlib polynomial) of the file.",
           "# section: name, line count after the header, CRC-32 of those lines"
           " (each with its LF)."]
    line_count = data.count(b"\n")
    out.append(f"file MPEG.DAT {len(data)} {line_count} {crc32_text(data)}")
    for name, lines in sections:
        body = ("\n".join(lines) + "\n").encode("ascii")
        out.append(f"section {name} {len(lines)} {crc32_text(body)}")
    return ("\n".join(out) + "\n").encode("ascii")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tables", default=DEFAULT_TABLES)
    parser.add_argument("--out", default=DEFAULT_OUT)
    parser.add_argument("--manifest", default=DEFAULT_MANIFEST)
    parser.add_argument("--check", action="store_true",
                        help="compare with the existing files instead of writing")
    args = parser.parse_args(argv)
    try:
        sections = build_sections(args.tables)
        check_layout(sections)
    except (TableError, OSError, ValueError, KeyError, IndexError) as e:
        print(f"make_mpeg_dat: {e}", file=sys.stderr)
        return 2
    data = render(sections)
    manifest = render_manifest(sections, data)
    if args.check:
        ok = True
        for path, expected in ((args.out, data), (args.manifest, manifest)):
            try:
                with open(path, "rb") as f:
                    actual = f.read()
            except OSError as e:
                print(f"make_mpeg_dat: {e}", file=sys.stderr)
                return 2
            if actual != expected:
                print(f"make_mpeg_dat: {path} differs from the generated file",
                      file=sys.stderr)
                ok = False
        return 0 if ok else 1
    for path, content in ((args.out, data), (args.manifest, manifest)):
        with open(path, "wb") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
