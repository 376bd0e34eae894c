#!/usr/bin/env python3
"""Timelines read back by readers that share nothing with the writer: json and xml.etree from
Python's standard library, and the small EDL reader below (CMX 3600 event lines, SMPTE
drop-frame counting). Every format must give back the clips' frames.
Usage: timeline_readback.py --tool BIN [--cli BIN --fixtures DIR] [unittest arguments]
  Rates    the rate table x formats, through the test tool (timeline_tool)
  Program  scenora-cli --timeline on movies at 29.97 and 12.5 frames a second"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET
from fractions import Fraction

TOOL = CLI = FIX = None

# ---- an EDL reader ------------------------------------------------------------------------

EVENT = re.compile(r"^(\d{3})  (.{8}) (.{4})  (.{4}) (.{3}) "
                   r"(\d\d:\d\d:\d\d[:;]\d\d) (\d\d:\d\d:\d\d[:;]\d\d) "
                   r"(\d\d:\d\d:\d\d[:;]\d\d) (\d\d:\d\d:\d\d[:;]\d\d)$")


def tc_frames(label, fps, drop):
    """Frames a timecode label counts: NDF counts every label; DF skips the labels :00 and :01
    (:00 to :03 at 60) of every minute that is not a multiple of ten."""
    h, m, s, f = (int(x) for x in re.split("[:;]", label))
    assert (";" in label) == drop, label
    assert f < fps and s < 60 and m < 60, label
    minutes = 60 * h + m
    skipped = (fps // 15) * (minutes - minutes // 10) if drop else 0
    if drop and m % 10 != 0 and s == 0:
        assert f >= fps // 15, "a dropped label: " + label
    return (minutes * 60 + s) * fps + f - skipped


def read_edl(text, fps, drop):
    """Header fields and events (reel, channels, source in/out, record in/out in timecode
    frames, comments) of a CMX 3600 list."""
    lines = text.split("\r\n")
    assert lines[-1] == "", "the last line ends in CR LF"
    assert "\n" not in "".join(lines), "every line ends in CR LF"
    assert lines[0].startswith("TITLE: ") and len(lines[0]) <= 67, lines[0]
    assert lines[1] == ("FCM: DROP FRAME" if drop else "FCM: NON-DROP FRAME"), lines[1]
    events = []
    for line in lines[2:]:
        if not line:
            continue
        if line.startswith("* "):
            key, _, value = line[2:].partition(": ")
            events[-1]["comments"][key] = value
            continue
        m = EVENT.match(line)
        assert m, "not an event line: %r" % line
        number, reel, channels, transition, duration = (g.rstrip() for g in m.groups()[:5])
        assert int(number) == len(events) + 1
        assert transition == "C" and duration == ""
        assert re.fullmatch(r"[A-Za-z0-9_]{1,8}", reel), reel
        tcs = [tc_frames(t, fps, drop) for t in m.groups()[5:]]
        events.append({"reel": reel, "channels": channels, "src": tcs[0:2], "rec": tcs[2:4],
                       "comments": {}})
    return events


def edl_clips(text, fps, drop, per_frame):
    events = read_edl(text, fps, drop)
    record = tc_frames("01:00:00;00" if drop else "01:00:00:00", fps, drop)
    clips = []
    for e in events:
        (src_in, src_out), (rec_in, rec_out) = e["src"], e["rec"]
        assert rec_in == record, "record side runs on without gaps"
        assert src_out - src_in == rec_out - rec_in > 0
        assert src_in % per_frame == 0 and src_out % per_frame == 0
        record = rec_out
        clips.append((src_in // per_frame, src_out // per_frame - 1))
    return clips, events


# ---- OTIO and FCP XML -------------------------------------------------------------------

def path_of_url(url):
    parts = urllib.parse.urlparse(url)
    assert parts.scheme == "file" and parts.netloc == "", url
    return urllib.parse.unquote(parts.path, errors="strict")


def otio_clips(text, fps):
    doc = json.loads(text)
    assert doc["OTIO_SCHEMA"] == "Timeline.1"
    stack = doc["tracks"]
    assert stack["OTIO_SCHEMA"] == "Stack.1" and len(stack["children"]) == 1
    track = stack["children"][0]
    assert track["OTIO_SCHEMA"] == "Track.1" and track["kind"] == "Video"
    clips, names, paths = [], [], set()
    for clip in track["children"]:
        assert clip["OTIO_SCHEMA"] == "Clip.2"
        r = clip["source_range"]
        assert r["OTIO_SCHEMA"] == "TimeRange.1"
        for t in (r["start_time"], r["duration"]):
            assert t["OTIO_SCHEMA"] == "RationalTime.1" and abs(t["rate"] - fps) < 1e-9
            assert t["value"] == int(t["value"])
        start, length = int(r["start_time"]["value"]), int(r["duration"]["value"])
        clips.append((start, start + length - 1))
        names.append(clip["name"])
        ref = clip["media_references"][clip["active_media_reference_key"]]
        assert ref["OTIO_SCHEMA"] == "ExternalReference.1"
        paths.add(path_of_url(ref["target_url"]))
    return clips, names, paths


def seconds(value):
    assert value.endswith("s"), value
    return Fraction(value[:-1])


def fcpxml_clips(text, fps):
    root = ET.fromstring(text.encode("utf-8"))
    assert root.tag == "fcpxml" and tuple(map(int, root.get("version").split("."))) >= (1, 9)
    fmt = root.find("resources/format")
    frame = seconds(fmt.get("frameDuration"))
    assert frame == 1 / Fraction(fps).limit_denominator(1001), frame
    assets = root.findall("resources/asset")
    assert len(assets) == 1
    paths = {path_of_url(rep.get("src")) for rep in assets[0].findall("media-rep")}
    sequences = root.findall("library/event/project/sequence")
    assert len(sequences) == 1 and sequences[0].get("format") == fmt.get("id")
    clips, names, offset = [], [], Fraction(0)
    for clip in sequences[0].findall("spine/asset-clip"):
        assert clip.get("ref") == assets[0].get("id")
        assert seconds(clip.get("offset")) == offset, "clips follow each other"
        start, length = seconds(clip.get("start")) / frame, seconds(clip.get("duration")) / frame
        assert start.denominator == 1 and length.denominator == 1
        clips.append((int(start), int(start + length) - 1))
        names.append(clip.get("name"))
        offset += seconds(clip.get("duration"))
    assert seconds(sequences[0].get("duration")) == offset
    return clips, names, paths


# ---- the tests ------------------------------------------------------------------------------

# rate, scale; the timecode the EDL must count in: frames a second, drop-frame, timecode frames
# a movie frame takes.
RATES = [
    (25, 1, 25, False, 1),
    (24, 1, 24, False, 1),
    (24000, 1001, 24, False, 1),
    (30000, 1001, 30, True, 1),
    (30, 1, 30, False, 1),
    (50, 1, 50, False, 1),
    (60000, 1001, 60, True, 1),
    (25, 2, 25, False, 2),
]
# Out of order, repeated, over the minute labels that drop-frame skips (frame 1800 is a minute
# at 29.97, 3600 at 59.94), over a ten-minute mark (17982 at 29.97) and to the movie's end.
CLIPS = [(1790, 1850, 3), (0, 99, 0), (3590, 3610, 5), (0, 99, 0), (17970, 18000, 7),
         (39000, 39999, 9)]


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="scenora-timeline-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read().decode("utf-8")


class Rates(Scratch):
    def write(self, rate, scale, movie, clips, frames=40000):
        out = os.path.join(self.dir, "t")
        p = subprocess.run([TOOL, str(rate), str(scale), str(frames), movie, out] +
                           ["%d-%d:%d" % c for c in clips], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return [self.read(out + ext) for ext in (".edl", ".otio", ".fcpxml")]

    def test_every_rate_and_format_gives_back_the_frames(self):
        movie = "/films/a.avi"
        want = [(a, b) for a, b, _ in CLIPS]
        for rate, scale, fps, drop, per_frame in RATES:
            with self.subTest(rate="%d/%d" % (rate, scale)):
                edl, otio, xml = self.write(rate, scale, movie, CLIPS)
                self.assertEqual(edl_clips(edl, fps, drop, per_frame)[0], want)
                self.assertEqual(otio_clips(otio, rate / scale)[0], want)
                self.assertEqual(fcpxml_clips(xml, rate / scale)[0], want)

    def test_names_with_spaces_quotes_and_other_scripts(self):
        movie = "/films/Été 2024/l'\"école\" & <co> 東京 #1?.avi"
        edl, otio, xml = self.write(25, 1, movie, [(0, 9, 0), (10, 19, 1)], frames=20)
        _, names, paths = otio_clips(otio, 25)
        self.assertEqual(paths, {movie})
        self.assertEqual(names, ["l'\"école\" & <co> 東京 #1? Scene 0",
                                 "l'\"école\" & <co> 東京 #1? Scene 1"])
        _, xnames, xpaths = fcpxml_clips(xml, 25)
        self.assertEqual((xnames, xpaths), (names, {movie}))
        _, events = edl_clips(edl, 25, False, 1)
        self.assertEqual({e["reel"] for e in events}, {"l___cole"})
        self.assertEqual(events[0]["comments"], {"FROM CLIP NAME": movie.rsplit("/", 1)[1],
                                                 "SOURCE FILE": movie})
        self.assertTrue(all(ord(c) < 128 for c in edl.split("\r\n")[0]), "title is ASCII")

    def test_a_name_with_a_line_break_cannot_add_a_line(self):
        movie = "/films/x\r\n002  EVIL     V     C        00:00:00:00.avi"
        edl, otio, xml = self.write(25, 1, movie, [(0, 9, 0)], frames=10)
        clips, events = edl_clips(edl, 25, False, 1)
        self.assertEqual(clips, [(0, 9)])
        self.assertEqual(otio_clips(otio, 25)[2], {movie})
        self.assertEqual(fcpxml_clips(xml, 25)[2], {movie})

    def test_lists_the_formats_cannot_hold_are_refused(self):
        out = os.path.join(self.dir, "t")
        many = ["%d-%d:%d" % (i, i, i) for i in range(1000)]
        for args, words in [(["25", "1", "1000", "/m.avi", out] + many, "999"),
                            (["25", "1", "3000000", "/m.avi", out, "0-2249999:0"], "24 hours"),
                            (["0", "1", "10", "/m.avi", out, "0-9:0"], "rate")]:
            p = subprocess.run([TOOL] + args, capture_output=True, text=True)
            self.assertEqual(p.returncode, 1)
            self.assertIn(words, p.stderr)


class Program(Scratch):
    """scenora-cli writes what the readers read, in the edit's order with --edit."""

    def run_cli(self, movie, *args):
        p = subprocess.run([CLI, "--quiet", "--fps", "max", movie] + list(args),
                           capture_output=True, timeout=120)
        return p.returncode, p.stderr.decode("utf-8", "replace")

    def test_the_edit_and_every_scene_at_29_97_and_12_5(self):
        # ntsc.avi: 30 frames at 30000/1001, a cut at 15; half.avi: 20 frames at 12.5, a cut
        # at 10.
        for name, cut, frames, fps, drop, per_frame in [("ntsc.avi", 15, 30, 30000 / 1001,
                                                         True, 1),
                                                        ("half.avi", 10, 20, 12.5, False, 2)]:
            with self.subTest(movie=name):
                movie = os.path.join(self.dir, "my \"movie\" é " + name)
                shutil.copy(os.path.join(FIX, name), movie)
                outs = [os.path.join(self.dir, "t." + e) for e in ("edl", "otio", "fcpxml")]
                args = sum((["--timeline", o] for o in outs), [])
                scenes = [(0, cut - 1), (cut, frames - 1)]
                for edit, want in [(None, scenes), ("1,0,1", [scenes[1], scenes[0], scenes[1]])]:
                    status, err = self.run_cli(movie, *(args + (["--edit", edit] if edit else [])))
                    self.assertEqual(status, 0, err)
                    self.assertEqual(edl_clips(self.read(outs[0]), round(fps * per_frame), drop,
                                               per_frame)[0], want)
                    clips, _, paths = otio_clips(self.read(outs[1]), fps)
                    self.assertEqual((clips, paths), (want, {movie}))
                    self.assertEqual(fcpxml_clips(self.read(outs[2]), fps)[0], want)

    def test_an_unknown_extension_is_a_usage_error(self):
        p = subprocess.run([CLI, "--timeline", "t.xml", "m.avi"], capture_output=True, text=True)
        self.assertEqual(p.returncode, 2)
        self.assertIn(".edl, .otio or .fcpxml", p.stderr)

    def test_a_failed_write_keeps_the_older_file_and_names_it(self):
        target = os.path.join(self.dir, "keep.otio")
        with open(target, "w") as f:
            f.write("older")
        os.chmod(self.dir, 0o500)
        try:
            status, err = self.run_cli(os.path.join(FIX, "ntsc.avi"), "--timeline", target)
        finally:
            os.chmod(self.dir, 0o700)
        if os.geteuid() == 0:
            self.skipTest("root writes into a read-only folder")
        self.assertEqual(status, 1)
        self.assertIn(target, err)
        self.assertEqual(self.read(target), "older")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--cli")
    ap.add_argument("--fixtures")
    args, rest = ap.parse_known_args()
    TOOL, CLI, FIX = args.tool, args.cli, args.fixtures
    unittest.main(argv=[sys.argv[0]] + rest)
