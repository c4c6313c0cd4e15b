#!/usr/bin/env python3
"""The collection's pure pieces: the uploader's outcomes, the search's lines, the reports.

plugins_test.py COLLECTION_DIR [TABLES_PROGRAM]; exit status 77 (a skip for ctest) without
ansible-core. TABLES_PROGRAM (tests/ansible/tables.cpp) prints the C++ side's outcome and series tables,
bounds and report header; the collection's copies must equal them.
"""

import csv
import importlib.util
import io
import json
import os
import subprocess
import sys
import unittest

try:
    import ansible.module_utils.basic  # noqa: F401  (the modules import it)
except ImportError:
    print("SKIP: needs ansible-core (Debian: ansible-core)")
    sys.exit(77)

COLLECTION = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../ansible")
TABLES = sys.argv.pop(1) if len(sys.argv) > 1 else None


def load(relative):
    path = os.path.join(COLLECTION, relative)
    spec = importlib.util.spec_from_file_location(os.path.basename(relative)[:-3], path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


update = load("plugins/modules/camera_update.py")
search = load("plugins/modules/camera_search.py")
report = load("plugins/filter/report.py")

SUCCESS = "\nStarting update ...\n\nFile transfer successfully, please wait until the camera is restarting!\n"


class UploaderOutcome(unittest.TestCase):
    # (name, exit status, stdout, stderr) -> (failed, result, message, back_after, sent, total)
    cases = [
        ("back", 0, SUCCESS + "The camera is restarting ...\nThe camera is back after 8 s.\n",
         "progress 0 100\nprogress 100 100\nwaiting\nwatching\nrestarting\nback 8\n",
         (False, "Back after 8 s", "Back after 8 s.", 8, 100, 100)),
        ("back at once", 0, SUCCESS, "progress 5 5\nback 0\n",
         (False, "Back after 0 s", "Back after 0 s.", 0, 5, 5)),
        ("success without the back line", 0, SUCCESS, "progress 5 5\n",
         (True, "Package uploaded", "KV-webui-tool ended without the camera back", None, 5, 5)),
        ("wrong account", 246, "\nStarting update ...\n\nERROR: Wrong username or password\n",
         "progress 0 70000\nprogress 70000 70000\nwaiting\n",
         (True, "Wrong user name or password", "ERROR: Wrong username or password", None, 70000, 70000)),
        ("not back", 247, SUCCESS + "The camera is restarting ...\n\nERROR: The camera did not come back\n",
         "progress 9 9\nrestarting\n",
         (True, "The camera did not come back", "ERROR: The camera did not come back", None, 9, 9)),
        ("not restarted", 248, "\nERROR: The camera did not restart\n", "",
         (True, "The camera did not restart", "ERROR: The camera did not restart", None, None, None)),
        ("unreachable", 255, "\nStarting update ...\n\nERROR: Cant connect to Host\n", "",
         (True, "Not reachable or connection lost", "ERROR: Cant connect to Host", None, None, None)),
        ("refused", 253, "\nERROR: The camera refused the package\n", "progress 3 9\n",
         (True, "Refused by the camera", "ERROR: The camera refused the package", None, 3, 9)),
        ("check failed", 2, "\nMissing parameter: port\nUse -help option for detailed description\n", "",
         (True, "Missing or wrong parameter", "Missing parameter: port", None, None, None)),
        ("no message of its own", 254, "\nStarting update ...\n", "progress 9 9\nwaiting\n",
         (True, "No answer from the camera", "ERROR: No answer from the camera", None, 9, 9)),
        ("killed", -9, "\nStarting update ...\n", "progress 1 9\n",
         (True, update.UNEXPECTED, "KV-webui-tool was ended by signal 9", None, 1, 9)),
        ("silent crash", 134, "", "",
         (True, update.UNEXPECTED, "KV-webui-tool ended with exit status 134", None, None, None)),
        ("noise on the channel", 0, SUCCESS, "progress x 9\nprogress 4\nback soon\nback 3\nback 3 4\n",
         (False, "Back after 3 s", "Back after 3 s.", 3, None, None)),
    ]

    def test_outcomes(self):
        for name, rc, stdout, stderr, want in self.cases:
            with self.subTest(name):
                self.assertEqual(update.outcome(rc, stdout, stderr), want)

    def test_arguments_never_hold_the_password(self):
        params = dict(port=8080, address="198.18.1.1", series="HD", package="/p/f.pkg", user="admin",
                      password="-Psecret", watch_seconds=5)
        args = update.uploader_args("/usr/bin/KV-webui-tool", params)
        self.assertEqual(args, ["/usr/bin/KV-webui-tool", "-p", "8080", "-i", "198.18.1.1", "-m", "HD1",
                                "-f", "/p/f.pkg", "-u", "admin", "-S", "-G", "-W"])
        self.assertNotIn("-Psecret", " ".join(args))


@unittest.skipUnless(TABLES, "needs the tables program (a build with the window)")
class SameTablesAsTheCxxSide(unittest.TestCase):
    """The module's outcome and series tables, its bounds and the report's header are copies; these
    catch any drift."""

    @classmethod
    def setUpClass(cls):
        lines = subprocess.run([TABLES], check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
        cls.entries = [json.loads(line) for line in lines.splitlines()]

    def test_outcome_table(self):
        cxx = [(e["outcome"], None if e["exit_status"] == -1 else e["exit_status"], e["message"], e["result"],
                e["success"]) for e in self.entries if "outcome" in e]
        self.assertGreater(len(cxx), 0)
        self.assertEqual(list(update.OUTCOMES), cxx)

    def test_series_and_bounds(self):
        models = dict((e["series"], e["model"]) for e in self.entries if "series" in e)
        self.assertEqual(update.MODELS, models)
        bounds = [e for e in self.entries if "check_seconds" in e]
        self.assertEqual(len(bounds), 1)
        self.assertEqual((update.CHECK_CONNECT_SECONDS, update.WATCH_SECONDS, update.WATCH_LONGEST_SECONDS),
                         (bounds[0]["check_seconds"], bounds[0]["watch_seconds"],
                          bounds[0]["watch_longest_seconds"]))

    def test_report_header(self):
        headers = [e["report_header"] for e in self.entries if "report_header" in e]
        self.assertEqual(len(headers), 1)
        self.assertEqual(report.site_reports({"a": {}}, ["a"], {"all": ["a"]})["ungrouped"].split("\r\n")[0] + "\r\n",
                         headers[0])


class SearchLines(unittest.TestCase):
    def test_lines(self):
        cases = [
            ("two cameras", '{"address":"198.18.1.1","series":"VGA","hostname":"cam-1","interface":"v0"}\n'
             '\n{"address":"198.18.1.2","series":"HD","hostname":null,"interface":"v1","extra":1}\n',
             ([{"address": "198.18.1.1", "series": "VGA", "hostname": "cam-1", "interface": "v0"},
               {"address": "198.18.1.2", "series": "HD", "hostname": None, "interface": "v1"}], None)),
            ("nothing", "", ([], None)),
            ("not JSON", "198.18.1.1 VGA cam-1 v0\n", (None, "198.18.1.1 VGA cam-1 v0")),
            ("a key missing", '{"address":"198.18.1.1","series":"VGA"}\n',
             (None, '{"address":"198.18.1.1","series":"VGA"}')),
            ("not an object", "[1, 2]\n", (None, "[1, 2]")),
        ]
        for name, stdout, want in cases:
            with self.subTest(name):
                self.assertEqual(search.parse_cameras(stdout), want)

    def test_arguments(self):
        params = dict(series="vga", wait=800, interfaces=["eth1", "eth2"], names=False)
        self.assertEqual(search.search_args("f", params),
                         ["f", "--json", "--series", "vga", "--wait", "800", "--interface", "eth1",
                          "--interface", "eth2", "--no-names"])


class Reports(unittest.TestCase):
    groups = {
        "all": ["a1", "a2", "b1", "gw"],
        "ungrouped": [],
        "cameras": ["a1", "a2", "b1"],
        "shop_a": ["a1", "a2"],
        "shop_b": ["b1"],
        "site_hosts": ["gw"],
    }

    def test_site_group_is_the_smallest(self):
        self.assertEqual(report.site_group("a1", self.groups), "shop_a")
        self.assertEqual(report.site_group("b1", self.groups), "shop_b")
        self.assertEqual(report.site_group("lost", self.groups), "ungrouped")

    def test_rows_quoting_and_not_started(self):
        row = dict(site="shop_a", address="198.18.1.10", hostname='door, "east"', series="VGA",
                   package="web ui.bin", package_bytes=70000, package_sha256="ab" * 32,
                   started="2026-12-25T21:20:33+01:00", ended="2026-12-25T21:20:40+01:00",
                   result="Back after 7 s", outcome="back", exit_status=0, back_after=7)
        hostvars = {
            "a1": {"update_cameras_row": row},
            "a2": {"ansible_host": "198.18.1.9", "series": "VGA", "camera_hostname": "till\nback"},
            "b1": {"ansible_host": "198.18.2.1", "site": "elsewhere"},
        }
        reports = report.site_reports(hostvars, ["a1", "a2", "b1"], self.groups)
        self.assertEqual(sorted(reports), ["elsewhere", "shop_a"])
        text = reports["shop_a"]
        self.assertTrue(text.endswith("\r\n"))
        header = ("camera address,host name,series,package file name,package size in bytes,package SHA-256,"
                  "started,ended,result,outcome,exit status,seconds until back,attempt,mac\r\n")
        self.assertTrue(text.startswith(header))
        # Sorted by address as numbers: .9 before .10.
        self.assertEqual(text[len(header):],
                         '198.18.1.9,"till\nback",VGA,,,,,,Not started,not-started,,,,\r\n'
                         '198.18.1.10,"door, ""east""",VGA,web ui.bin,70000,' + "ab" * 32 +
                         ",2026-12-25T21:20:33+01:00,2026-12-25T21:20:40+01:00,Back after 7 s,back,0,7,,\r\n")
        rows = list(csv.reader(io.StringIO(reports["elsewhere"], newline="")))
        self.assertEqual(rows[1][:2], ["198.18.2.1", ""])
        self.assertEqual(rows[1][8], "Not started")


if __name__ == "__main__":
    unittest.main()
