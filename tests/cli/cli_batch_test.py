#!/usr/bin/env python3
"""scenora-cli run the way batch users run it: signals by PID, full disks, odd names, several
movies at once. Outputs are read back with real parsers (json, csv) and written files are judged
by ffprobe. Usage: cli_batch_test.py --cli BIN --fixtures DIR --detection DIR [--build DIR]
[unittest arguments]."""

import argparse
import csv
import gzip
import hashlib
import io
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

CLI = FIX = DET = BUILD = None


def slurp(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def probe_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return int(out) if out else -1


class Scratch(unittest.TestCase):
    """A scratch folder, with TMPDIR inside it; no private save file may be left anywhere."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="scenora-cli-batch-")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def tearDown(self):
        left = [os.path.join(root, n) for root, _, names in os.walk(self.dir) for n in names
                if n.startswith("~qd")]
        shutil.rmtree(self.dir, ignore_errors=True)
        self.assertEqual(left, [], "private save files left behind")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def older(self, name, text="older file"):
        p = self.path(name)
        with open(p, "w") as f:
            f.write(text)
        return p

    def run_cli(self, args, cwd=None, stdout=subprocess.PIPE):
        p = subprocess.run([CLI] + args, stdout=stdout, stderr=subprocess.PIPE, cwd=cwd,
                           env=self.env, timeout=120)
        return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")

    # On a terminal: stderr is a pseudo-terminal, so the progress line shows.
    def start_on_terminal(self, args):
        master, slave = pty.openpty()
        p = subprocess.Popen([CLI] + args, stdout=subprocess.PIPE, stderr=slave,
                             stdin=subprocess.DEVNULL, env=self.env)
        os.close(slave)
        return p, master

    def read_terminal(self, master, pattern=None, timeout=60):
        """What the terminal shows, until pattern appears (or until the program closes it)."""
        buf = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                continue
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if not data:
                break
            buf += data
            if pattern and re.search(pattern, buf):
                return buf
        if pattern:
            self.fail("the terminal never showed %r: %r" % (pattern, buf))
        return buf

    def finish(self, p, master):
        shown = self.read_terminal(master)
        os.close(master)
        out = p.stdout.read()
        p.stdout.close()
        return p.wait(timeout=60), out, shown.decode("utf-8", "replace")


def record(out):
    return json.loads(out.decode("utf-8"))  # strict: the bytes must be UTF-8


class Faults(Scratch):
    def test_a_signal_during_detection_stops_it_and_says_so(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                movie = self.older("new-%d.avi" % sig)
                p, term = self.start_on_terminal(
                    [FIX + "/long.avi", "--fps", "max", "--format", "json", "--make-movie", movie,
                     "--edit-list", self.path("e.txt")])
                # The progress line counts frames, speed and time left; then the signal comes.
                self.read_terminal(term, rb"detecting .*: \d+/3000 frames, \d+ fps, \d+:\d\d left")
                p.send_signal(sig)
                status, out, shown = self.finish(p, term)
                self.assertEqual(status, 128 + sig, shown)
                said = re.search(r"long\.avi: Stopped at frame (\d+)\.", shown)
                self.assertTrue(said, shown)
                stopped = int(said.group(1))
                self.assertLess(stopped, 2999)
                r = record(out)
                self.assertFalse(r["complete"])
                self.assertEqual(r["stopped_at"], stopped)
                self.assertEqual(r["scenes"][-1]["last_frame"], stopped)
                self.assertEqual(r["scenes"][-1]["end_ms"], (stopped + 1) * 40)
                # No export started: the older file is as it was, the edit list never came.
                self.assertEqual(slurp(movie), "older file")
                self.assertFalse(os.path.exists(self.path("e.txt")))

    def test_a_signal_during_a_save_keeps_every_existing_file(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                movie = self.older("new.avi")
                edits = self.older("e.txt", "older list")
                p, term = self.start_on_terminal(
                    [FIX + "/long.avi", "--format", "json", "--fps", "1", "--codec", "huffyuv",
                     "--make-movie", movie, "--edit-list", edits])
                self.read_terminal(term, rb"saving .*new\.avi: \d+%")
                p.send_signal(sig)
                status, out, shown = self.finish(p, term)
                self.assertEqual(status, 128 + sig, shown)
                self.assertIn("new.avi: interrupted", shown)
                self.assertTrue(record(out)["complete"])  # the detection itself was complete
                self.assertEqual(slurp(movie), "older file")
                self.assertEqual(slurp(edits), "older list")
                self.assertEqual(sorted(os.listdir(self.dir)), ["e.txt", "new.avi", "tmp"])

    def test_outputs_that_are_the_movie_are_refused_before_anything_runs(self):
        src = self.path("scene3.avi")
        shutil.copy(DET + "/cuts.avi", src)
        os.link(src, self.path("other name.avi"))
        before = digest(src)
        cases = [
            ["--make-movie", src],
            ["--make-movie", self.path("other name.avi")],  # the same file by another name
            ["--extract-audio", src],
            ["--stats", src],
            ["--save-scene", "1", src],
            ["--save-clips", self.dir],  # scene3.avi is one of the clip names
            ["--output-dir", self.dir, "--make-movie", "scene3.avi"],
        ]
        for extra in cases:
            with self.subTest(args=extra):
                status, out, err = self.run_cli([src] + extra)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, b"")
                self.assertIn("would overwrite the movie itself", err)
                self.assertEqual(digest(src), before)

    def test_a_damaged_frame_shows_the_picture_before_and_keeps_the_codec_quiet(self):
        # The decoder refuses frame 45's chunk: the frame repeats frame 44, the run goes on to
        # the end, and the codec library's own complaint stays off stderr. A library error that
        # does end a run is covered with a scripted engine in the program tests.
        status, out, err = self.run_cli([FIX + "/bad.avi", "--fps", "max", "--format", "json",
                                         "--edit-list", self.path("e.txt")])
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        r = record(out)
        self.assertTrue(r["complete"])
        self.assertEqual([(s["first_frame"], s["last_frame"]) for s in r["scenes"]],
                         [(0, 29), (30, 59)])
        self.assertTrue(os.path.exists(self.path("e.txt")))
        # The codec library's own words only on request.
        _, _, verbose = self.run_cli([FIX + "/bad.avi", "--fps", "max", "--verbose"])
        self.assertIn("[mjpeg @", verbose)

    def test_a_failed_write_of_the_table_fails_the_run(self):
        with open("/dev/full", "w") as full:
            status, _, err = self.run_cli([DET + "/cuts.avi"], stdout=full)
        self.assertEqual(status, 1)
        self.assertIn("scenora-cli: standard output: cannot write", err)

    def test_the_edit_list_names_the_movie_by_its_full_path(self):
        shutil.copy(DET + "/cuts.avi", self.path("m.avi"))
        status, _, err = self.run_cli(["m.avi", "--edit-list", "e.txt"], cwd=self.dir)
        self.assertEqual(status, 0, err)
        lines = slurp(self.path("e.txt"), "rb").split(b"\r\n")
        self.assertEqual(lines[0], b"FILE: " + os.fsencode(os.path.realpath(self.path("m.avi"))))
        self.assertEqual(lines[1], b"SIZE: 5")

    def test_errors_name_their_file_and_come_before_the_detection(self):
        cuts, quiet = DET + "/cuts.avi", DET + "/cuts-noaudio.avi"
        cases = [
            ([self.path("missing.avi")], 1,
             self.path("missing.avi") + ": A disk error occurred while opening the file."),
            ([cuts, "--interval", "140", "20"], 2, cuts + ": the interval of frames 140 to 159"),
            ([cuts, "--interval", "5.5s", "1s"], 2, cuts + ": the interval of frames 137 to 161"),
            ([cuts, "--insert", "00:00:07"], 2, cuts + ": cannot insert a scene at frame 175"),
            ([cuts, "--make-movie", self.path("nodir", "x.avi")], 1,
             self.path("nodir", "x.avi") + ": the folder " + self.path("nodir") +
             " does not exist"),
            ([quiet, "--extract-audio", self.path("a.avi")], 1,
             quiet + ": the movie has no sound track"),
            ([quiet, "--streams", "audio", "--make-movie", self.path("a.avi")], 1,
             quiet + ": the movie has no sound track"),
            ([cuts, "--threshold", "101"], 2, "--threshold needs a whole number"),
        ]
        for args, want, text in cases:
            with self.subTest(args=args[1:]):
                status, out, err = self.run_cli(args)
                self.assertEqual(status, want, err)
                self.assertEqual(out, b"")
                self.assertIn("scenora-cli: " + text, err)

    def test_read_only_and_missing_folders(self):
        ro = self.path("ro")
        os.mkdir(ro)
        os.chmod(ro, 0o555)
        try:
            if os.access(ro, os.W_OK):
                self.skipTest("running as a user who may write into read-only folders")
            for option in (["--make-movie"], ["--edit-list"], ["--html"], ["--save-scene", "0"]):
                with self.subTest(option=option[0]):
                    target = os.path.join(ro, "x.avi")
                    status, out, err = self.run_cli([DET + "/cuts.avi"] + option + [target])
                    self.assertEqual(status, 1, err)
                    self.assertEqual(out, b"")
                    self.assertIn(target + ": the folder " + ro + " is not writable", err)
        finally:
            os.chmod(ro, 0o755)
        # A missing --output-dir is made, with the folders above it.
        status, _, err = self.run_cli([DET + "/cuts.avi", "--output-dir", self.path("a", "b"),
                                       "--make-movie", "$MOVIE-all.avi"])
        self.assertEqual(status, 0, err)
        self.assertEqual(probe_frames(self.path("a", "b", "cuts-all.avi")), 150)

    def test_records_give_the_exact_rate_and_one_meaning_of_scene_ends(self):
        for name, rate, fps, cut in (("ntsc.avi", "30000/1001", 30000 / 1001, 15),
                                     ("half.avi", "25/2", 12.5, 10),
                                     ("long.avi", "25/1", 25, None)):
            with self.subTest(movie=name):
                status, out, err = self.run_cli([FIX + "/" + name, "--fps", "max", "--format",
                                                 "json", "--interval", "0", "20"])
                self.assertEqual(status, 0, err)
                r = record(out)
                self.assertEqual(r["rate"], rate)
                self.assertAlmostEqual(r["fps"], fps, places=6)
                self.assertTrue(r["complete"])
                self.assertEqual((r["threshold"], r["step"], r["interval"]),
                                 (9, 1, {"first_frame": 0, "frames": 20}))
                scenes = r["scenes"]
                if cut is not None:
                    self.assertEqual([s["first_frame"] for s in scenes], [0, cut])
                for a, b in zip(scenes, scenes[1:]):
                    self.assertEqual(a["end_ms"], b["start_ms"])
                    self.assertEqual(a["last_frame"] + 1, b["first_frame"])
                self.assertEqual(scenes[-1]["end_ms"], r["duration_ms"])
                for s in scenes:
                    self.assertRegex(s["start"], r"^\d\d:\d\d:\d\d\.\d\d\d$")


class Files(Scratch):
    """What the tool reads and writes: only regular files as movies, every output replaced
    whole, the older file kept on any failure, its permissions and links kept."""

    def patched(self, name, fcc, n, offset, value):
        data = bytearray(slurp(DET + "/cuts.avi", "rb"))
        at = -1
        for _ in range(n + 1):
            at = data.index(fcc, at + 1)
        data[at + 8 + offset:at + 12 + offset] = value.to_bytes(4, "little")
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def test_pipes_devices_and_folders_are_refused_at_once(self):
        fifo = self.path("fifo.avi")
        os.mkfifo(fifo)
        for movie in (fifo, "/dev/zero", self.dir):
            with self.subTest(movie=movie):
                status, out, err = self.run_cli([movie, "--format", "json"])
                self.assertEqual(status, 1, err)
                self.assertIn("scenora-cli: %s: %s is not a regular file" %
                              (movie, os.path.basename(movie)), err)

    def test_headers_that_cannot_be_timed_are_refused_with_a_code(self):
        cases = [("strh", 0, 20, 0x7FFFFFFF), ("strh", 0, 20, 0x80000000),
                 ("strh", 0, 20, 0xFFFFFFFF), ("strh", 1, 20, 0xFFFFFFFF)]
        for fcc, n, offset, value in cases:
            with self.subTest(stream=n, value=hex(value)):
                movie = self.patched("odd.avi", fcc.encode(), n, offset, value)
                status, out, err = self.run_cli([movie, "--format", "json"])
                self.assertEqual(status, 1, err)
                self.assertIn(movie + ": An invalid file format was detected while opening it.",
                              err)

    def test_a_replaced_file_keeps_its_mode_and_a_link_keeps_pointing_at_it(self):
        outputs = {"--make-movie": "m.avi", "--edit-list": "e.txt", "--html": "i.htm",
                   "--stats": "s.csv"}
        args = [DET + "/cuts.avi"]
        for option, name in outputs.items():
            os.mkdir(self.path("real-" + option[2:]))
            real = self.path("real-" + option[2:], name)
            with open(real, "w") as f:
                f.write("older")
            os.chmod(real, 0o600)
            os.symlink(real, self.path(name))
            args += [option, self.path(name)]
        status, _, err = self.run_cli(args)
        self.assertEqual(status, 0, err)
        for option, name in outputs.items():
            with self.subTest(option=option):
                real = self.path("real-" + option[2:], name)
                self.assertTrue(os.path.islink(self.path(name)))
                self.assertEqual(os.readlink(self.path(name)), real)
                self.assertEqual(os.stat(real).st_mode & 0o777, 0o600)
                self.assertNotEqual(slurp(real, "rb"), b"older")
        self.assertEqual(probe_frames(self.path("m.avi")), 150)

    def test_a_write_cut_short_keeps_the_older_file(self):
        import resource

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (60, 60))

        for option, name in ((["--stats"], "s.csv"), (["--html"], "i.htm"),
                             (["--edit-list"], "e.txt"), (["--save-scene", "1"], "s.jpg"),
                             (["--make-movie"], "m.avi")):
            with self.subTest(option=option[0]):
                older = self.older(name, "older file")
                p = subprocess.run([CLI, DET + "/cuts.avi", "--fps", "max"] + option + [older],
                                   capture_output=True, env=self.env, timeout=120,
                                   preexec_fn=limit)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(slurp(older), "older file")
                for n in os.listdir(self.dir):
                    if n != name and n != "tmp":
                        os.unlink(self.path(n))

    def test_a_save_removes_private_files_a_killed_one_left(self):
        stale = [self.path("~qd%s.avi" % s) for s in ("Ab12Cd", "Zz99zz")]
        recent, foreign = self.path("~qdRecent.avi"), self.path("~qdmine.txt")
        for p in stale + [recent, foreign]:
            with open(p, "w") as f:
                f.write("left")
        two_days_ago = time.time() - 2 * 86400
        for p in stale + [foreign]:
            os.utime(p, (two_days_ago, two_days_ago))
        status, _, err = self.run_cli([DET + "/cuts.avi", "--make-movie", self.path("m.avi")])
        self.assertEqual(status, 0, err)
        for p in stale:
            self.assertFalse(os.path.exists(p), p)
        self.assertTrue(os.path.exists(recent))  # a save that may still be running
        self.assertTrue(os.path.exists(foreign))  # not a name a save gives
        os.unlink(recent)
        os.unlink(foreign)

    def test_index_files_stay_beside_the_index(self):
        os.mkdir(self.path("named"))
        for index, base in (("named/a.b", "named/a"), ("named/.x", "named/.x"),
                            ("named/a\\b.htm", "named/a\\b")):
            with self.subTest(index=index):
                status, _, err = self.run_cli([DET + "/cuts.avi", "--html", index,
                                               "--with-clips"], cwd=self.dir)
                self.assertEqual(status, 0, err)
                for scene in range(5):
                    for ext in ("jpg", "avi"):
                        self.assertTrue(os.path.exists(self.path("%s%d.%s" % (base, scene, ext))),
                                        (base, scene, ext))
                self.assertEqual(sorted(os.listdir(self.dir)), ["named", "tmp"])
                html = slurp(self.path(index), "rb").decode()
                for ref in re.findall(r'SRC="([^"]+)"', html):
                    target = os.path.join(self.path("named"),
                                          urllib.parse.unquote(ref))
                    self.assertTrue(os.path.exists(target), ref)
                shutil.rmtree(self.path("named"))
                os.mkdir(self.path("named"))


class Names(Scratch):
    def test_names_with_spaces_and_bytes_that_are_not_utf8(self):
        folder = os.path.join(os.fsencode(self.dir), b"out dir \xff")
        os.mkdir(folder)
        movie = os.path.join(folder, b"my movie \xe9t\xe9.avi")
        shutil.copy(DET + "/cuts.avi", movie)
        status, out, err = self.run_cli(
            [movie, "--format", "json", "--edit-list", os.path.join(folder, b"e l.txt"),
             "--html", os.path.join(folder, b"index \xe9.htm"), "--save-clips",
             os.path.join(folder, b"clips \xe9")])
        self.assertEqual(status, 0, err)
        r = record(out)
        self.assertIn("\ufffd", r["movie"])
        self.assertEqual(len(r["scenes"]), 5)
        edl = slurp(os.path.join(folder, b"e l.txt"), "rb")
        self.assertTrue(edl.startswith(b"FILE: " + movie + b"\r\n"))
        html = slurp(os.path.join(folder, b"index \xe9.htm"), "rb")
        self.assertIn(b"charset=UTF-8", html)
        html.decode("utf-8")  # the title's stray bytes are replaced
        self.assertIn(b'<IMG SRC="index%20%E90.jpg">', html)
        self.assertTrue(os.path.exists(os.path.join(folder, b"index \xe90.jpg")))
        self.assertEqual(probe_frames(os.path.join(folder, b"clips \xe9", b"scene4.avi")), 25)

        status, out, err = self.run_cli([movie, "--format", "csv"])
        self.assertEqual(status, 0, err)
        rows = list(csv.DictReader(io.StringIO(out.decode("utf-8", "surrogateescape"))))
        self.assertEqual(len(rows), 5)
        self.assertEqual({os.fsencode(row["movie"]) for row in rows}, {movie})
        self.assertEqual([row["end_ms"] for row in rows], ["1000", "2200", "3400", "5000", "6000"])


class Batch(Scratch):
    def test_two_movies_with_two_jobs_give_one_json_line_each(self):
        a, b = DET + "/cuts.avi", DET + "/cuts-noaudio.avi"
        status, out, err = self.run_cli([a, b, "--jobs", "2", "--format", "json", "--output-dir",
                                         self.path("out"), "--make-movie", "$MOVIE-new.avi"])
        self.assertEqual(status, 0, err)
        lines = out.decode("utf-8").splitlines()
        self.assertEqual([json.loads(line)["movie"] for line in lines], [a, b])
        self.assertEqual(probe_frames(self.path("out", "cuts-new.avi")), 150)
        self.assertEqual(probe_frames(self.path("out", "cuts-noaudio-new.avi")), 150)
        # A folder a movie holds every file of that movie under fixed names.
        status, out, err = self.run_cli([a, b, "--jobs", "2", "--output-dir",
                                         self.path("each", "$MOVIE"), "--edit-list", "e.txt",
                                         "--images", "1"])
        self.assertEqual(status, 0, err)
        for movie in ("cuts", "cuts-noaudio"):
            self.assertEqual(sorted(os.listdir(self.path("each", movie))),
                             ["e.txt"] + ["scene%d-1.jpg" % n for n in range(5)])

    def test_the_exit_status_is_the_worst_and_errors_name_their_movie(self):
        listing = self.path("movies.txt")
        with open(listing, "w") as f:
            f.write(DET + "/cuts.avi\n" + self.path("missing.avi") + "\n\n")
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                status, out, err = self.run_cli([DET + "/cuts-noaudio.avi", "--from", listing,
                                                 "--jobs", jobs, "--format", "csv"])
                self.assertEqual(status, 1)
                self.assertIn("scenora-cli: %s: A disk error" % self.path("missing.avi"), err)
                rows = list(csv.DictReader(io.StringIO(out.decode("utf-8"))))
                self.assertEqual(out.decode().count("scene,first_frame"), 1)  # one header
                self.assertEqual([r["movie"] for r in rows],
                                 [DET + "/cuts-noaudio.avi"] * 5 + [DET + "/cuts.avi"] * 5)
        status, _, err = self.run_cli([DET + "/cuts.avi", DET + "/cuts-noaudio.avi",
                                       "--edit-list", self.path("e.txt")])
        self.assertEqual(status, 2)
        self.assertIn("--edit-list needs $MOVIE", err)
        status, _, err = self.run_cli([DET + "/cuts.avi", DET + "/cuts-noaudio.avi",
                                       "--images", "2"])
        self.assertEqual(status, 2)
        self.assertIn("pictures need $MOVIE", err)

    def test_a_signal_to_the_parent_stops_every_job(self):
        os.symlink(FIX + "/long.avi", self.path("one.avi"))
        os.symlink(FIX + "/long.avi", self.path("two.avi"))
        p = subprocess.Popen([CLI, self.path("one.avi"), self.path("two.avi"), "--jobs", "2",
                              "--fps", "max", "--format", "json", "--stats",
                              self.path("$MOVIE.csv")], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=self.env)
        # Both jobs have written statistics (into the private files that become one.csv and
        # two.csv at the end): both are detecting.
        def writing():
            sizes = []
            for n in os.listdir(self.dir):
                try:
                    if n.startswith("~qd") and n.endswith(".tmp"):
                        sizes.append(os.path.getsize(self.path(n)))
                except OSError:
                    pass
            return len([s for s in sizes if s > 0]) >= 2

        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not writing():
            time.sleep(0.01)
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
        records = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual([r["complete"] for r in records], [False, False])
        self.assertEqual(err.decode().count("Stopped at frame"), 2)


class Features(Scratch):
    def test_pictures_per_scene_by_name_template(self):
        for template, kind in (("$MOVIE-$SCENE.png", "png"), ("shot$SCENE", "mjpeg")):
            with self.subTest(template=template):
                out = self.path(kind)
                status, _, err = self.run_cli([DET + "/cuts.avi", "--images", "3",
                                               "--output-dir", out, "--name", template])
                self.assertEqual(status, 0, err)
                names = sorted(os.listdir(out))
                self.assertEqual(len(names), 15, names)
                first = os.path.join(out, names[0])
                probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                        "stream=codec_name,width,height", "-of", "csv=p=0",
                                        first], capture_output=True, text=True).stdout
                self.assertEqual(probe.strip(), kind + ",160,120")
        self.assertIn("cuts-4-3.png", os.listdir(self.path("png")))

    def test_times_where_frames_are_asked_for(self):
        status, out, err = self.run_cli([DET + "/cuts.avi", "--fps", "max", "--format", "json",
                                         "--interval", "1s", "00:00:02", "--insert", "2.6s"])
        self.assertEqual(status, 0, err)
        r = record(out)
        self.assertEqual(r["interval"], {"first_frame": 25, "frames": 50})
        self.assertEqual([s["first_frame"] for s in r["scenes"]], [25, 54, 65])
        status, out, err = self.run_cli([DET + "/cuts.avi", "--fps", "max", "--format", "json",
                                         "--min-scene-length", "1.3s"])
        self.assertEqual(status, 0, err)
        r = record(out)
        self.assertEqual(r["min_scene_length"], 33)
        self.assertEqual([s["first_frame"] for s in r["scenes"]], [0, 54, 121])

    def test_progress_only_on_a_terminal_and_not_when_quiet(self):
        p, term = self.start_on_terminal([DET + "/cuts.avi", "--quiet"])
        status, out, shown = self.finish(p, term)
        self.assertEqual((status, shown), (0, ""))
        p, term = self.start_on_terminal([DET + "/cuts.avi"])
        status, out, shown = self.finish(p, term)
        self.assertEqual(status, 0)
        self.assertIn("detecting " + DET + "/cuts.avi: ", shown)
        status, _, err = self.run_cli([DET + "/cuts.avi"])
        self.assertEqual((status, err), (0, ""))

    def test_help_version_and_the_installed_manual(self):
        status, out, _ = self.run_cli(["--help"])
        self.assertEqual(status, 0)
        text = out.decode()
        for option in set(re.findall(r"--[a-z-]+", slurp(MAN).replace("\\-", "-"))):
            self.assertIn(option, text)
        for word in ("huffyuv", "Exit status", "$SCENE", "130"):
            self.assertIn(word, text)
        status, out, _ = self.run_cli(["--version"])
        self.assertEqual(status, 0)
        self.assertRegex(out.decode(), r"^scenora-cli \d+\.\d+")
        if not BUILD:
            self.skipTest("no build folder given")
        prefix = self.path("prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       capture_output=True)
        # Compressed, as Debian installs manuals.
        with gzip.open(os.path.join(prefix, "share/man/man1/scenora-cli.1.gz"), "rt") as page:
            self.assertEqual(page.read(), slurp(MAN))
        self.assertTrue(os.access(os.path.join(prefix, "bin/scenora-cli"), os.X_OK))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--detection", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--build")
    known, rest = parser.parse_known_args()
    CLI, FIX, DET, MAN = (os.path.abspath(p) for p in (known.cli, known.fixtures,
                                                        known.detection, known.man))
    BUILD = known.build
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
