#!/usr/bin/env python3
"""camera_batch's pure pieces (the checks, the arguments, ipcamera-update's JSON lines, changed) and
the discover playbook's names and inventory.

fleet_plugins_test.py COLLECTION_DIR; exit status 77 (a skip for ctest) without ansible-core.
"""

import atexit
import hashlib
import importlib.util
import json
import os
import shutil
import sys
import tempfile
import unittest

from module_args import run_module_main

try:
    import ansible.module_utils.basic  # noqa: F401  (the module imports it)
except ImportError:
    print("SKIP: needs ansible-core (Debian: ansible-core)")
    sys.exit(77)

COLLECTION = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../ansible")

# The module imports module_utils by the collection's name, as Ansible runs it.
_root = tempfile.mkdtemp(prefix="batch-test.")
atexit.register(shutil.rmtree, _root, True)
os.makedirs(os.path.join(_root, "ansible_collections", "tarnwick"))
os.symlink(os.path.realpath(COLLECTION), os.path.join(_root, "ansible_collections", "tarnwick", "ipcamera"))
sys.path.insert(0, _root)


def load(relative):
    spec = importlib.util.spec_from_file_location(os.path.basename(relative)[:-3], os.path.join(COLLECTION, relative))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


batch = load("plugins/modules/camera_batch.py")
inventory = load("plugins/filter/inventory.py")


def params(**changes):
    base = dict(series="VGA", package="/var/tmp/web.bin", port=80, user="admin", password="secret",
                at_once=2, one_first=False, watch_seconds=600, force=False, cameras=[], interfaces=[],
                search_wait=500, report="/var/tmp/shop-a.csv")
    base.update(changes)
    return base


def line(camera, outcome=None, port=80, **extra):
    entry = dict(time="2027-01-02T04:00:00+00:00", camera=camera, port=port, series="VGA", hostname=None,
                 state="Sending 50 %" if outcome is None else "done", percent=None,
                 result=None if outcome is None else "words of " + outcome, outcome=outcome,
                 exit_status=extra.pop("exit_status", None), back_after=extra.pop("back_after", None))
    entry.update(extra)
    return json.dumps(entry)


class Checks(unittest.TestCase):
    # (name, changes, the start of the refusal or "")
    cases = [
        ("defaults", {}, ""),
        ("sixteen at once", dict(at_once=16), ""),
        ("none at once", dict(at_once=0), "at_once"),
        ("seventeen at once", dict(at_once=17), "at_once"),
        ("a short watch", dict(watch_seconds=9), "watch_seconds"),
        ("a long watch", dict(watch_seconds=3601), "watch_seconds"),
        ("port 0", dict(port=0), "port"),
        ("a password of two lines", dict(password="one\ntwo"), "the password"),
        ("a carriage return", dict(password="one\r"), "the password"),
        ("a user read as an option", dict(user="-hans"), "user '-hans'"),
        ("no user", dict(user=""), "user ''"),
        ("cameras with ports", dict(cameras=["198.18.1.1", "198.18.1.2:8080"]), ""),
        ("a camera read as an option", dict(cameras=["--help"]), "camera '--help'"),
        ("a host name", dict(cameras=["entrance"]), "camera 'entrance'"),
        ("a port too large", dict(cameras=["198.18.1.1:65536"]), "camera '198.18.1.1:65536'"),
        ("a port with a sign", dict(cameras=["198.18.1.1:+80"]), "camera"),
        ("a port with a zero first", dict(cameras=["198.18.1.1:080"]), "camera"),
        ("a line break in a camera", dict(cameras=["198.18.1.1\n198.18.1.2"]), "camera"),
        ("an interface read as an option", dict(interfaces=["-x"]), "interface '-x'"),
    ]

    def test_checks(self):
        for name, changes, refusal in self.cases:
            with self.subTest(name):
                got = batch.check_params(params(**changes))
                if refusal:
                    self.assertTrue(got.startswith(refusal), got)
                else:
                    self.assertEqual(got, "")


class Arguments(unittest.TestCase):
    def test_every_value_follows_its_option(self):
        args = batch.update_args("/usr/bin/ipcamera-update", params(one_first=True, force=True), "/tmp/c")
        self.assertEqual(args, ["/usr/bin/ipcamera-update", "--json", "--cameras", "/tmp/c", "--series", "vga",
                                "--package", "/var/tmp/web.bin", "--port", "80", "--user", "admin",
                                "--password-stdin", "--at-once", "2", "--watch-seconds", "600",
                                "--report", "/var/tmp/shop-a.csv", "--one-first", "--force"])
        self.assertNotIn("secret", " ".join(args))

    def test_search(self):
        self.assertEqual(batch.search_args("find", params(series="HD", interfaces=["eth1"])),
                         ["find", "--json", "--series", "hd", "--wait", "500", "--interface", "eth1"])


class Lines(unittest.TestCase):
    def test_last_state_of_each_camera(self):
        out = "\n".join([
            line("198.18.1.1"), line("198.18.1.2"),
            line("198.18.1.1", "back", exit_status=0, back_after=3, mac="02:00:00:00:00:01"),
            line("198.18.1.2", "not-back", exit_status=247),
            line("198.18.1.2", port=8080), line("198.18.1.2", "wrong-password", port=8080, exit_status=246),
            line("198.18.1.3", "not-reachable"),
            json.dumps({"summary": {"cameras": 4, "back": 1, "text": "1 of 4 back"}}), ""])
        cameras, summary, bad = batch.parse_lines(out)
        self.assertIsNone(bad)
        self.assertEqual(summary["text"], "1 of 4 back")
        self.assertEqual([(c["address"], c["port"], c["outcome"]) for c in cameras],
                         [("198.18.1.1", 80, "back"), ("198.18.1.2", 80, "not-back"),
                          ("198.18.1.2", 8080, "wrong-password"), ("198.18.1.3", 80, "not-reachable")])
        self.assertEqual(cameras[0]["mac"], "02:00:00:00:00:01")
        self.assertEqual(cameras[0]["back_after"], 3)
        self.assertEqual(cameras[1]["mac"], None)
        self.assertEqual(cameras[1]["attempt"], 1)
        self.assertEqual(batch.judge(cameras), (True, ["198.18.1.2", "198.18.1.2:8080", "198.18.1.3"]))

    def test_bad_lines(self):
        for name, out in [("no JSON", "ERROR\n"), ("a list", "[1]\n"), ("no camera", '{"time": 1}\n')]:
            with self.subTest(name):
                cameras, _, bad = batch.parse_lines(out)
                self.assertIsNone(cameras)
                self.assertEqual(bad, out.strip())

    def test_changed(self):
        # (name, outcomes, changed, not back)
        cases = [
            ("all back", ["back", "back"], True, 0),
            ("already updated", ["already-updated", "already-updated"], False, 0),
            ("took it and did not come back", ["not-back"], True, 1),
            ("did not restart", ["not-restarted"], True, 1),
            ("a wrong password", ["wrong-password"], False, 1),
            ("not reachable and not started", ["not-reachable", "not-started"], False, 2),
            ("no camera", [], False, 0),
        ]
        for name, outcomes, changed, not_back in cases:
            with self.subTest(name):
                cameras = [dict(address="198.18.1.%d" % i, port=80, outcome=o) for i, o in enumerate(outcomes, 1)]
                got = batch.judge(cameras)
                self.assertEqual((got[0], len(got[1])), (changed, not_back))


class MainThroughModuleArgs(unittest.TestCase):
    """camera_batch's main() as Ansible runs it, with a stand-in ipcamera-update on the PATH."""

    FAKE = """#!/bin/sh
cat >"$FAKE_DIR/stdin"
echo "$@" >"$FAKE_DIR/ran"
while [ $# -gt 0 ]; do [ "$1" = --cameras ] && cp "$2" "$FAKE_DIR/cameras"; shift; done
printf '%b' "$FAKE_OUT"
printf '%b' "$FAKE_ERR" >&2
exit "$FAKE_RC"
"""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="camera-batch-test.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        tool = os.path.join(self.dir, "ipcamera-update")
        with open(tool, "w") as f:
            f.write(self.FAKE)
        os.chmod(tool, 0o755)
        self.package = os.path.join(self.dir, "web.bin")
        with open(self.package, "wb") as f:
            f.write(b"package bytes")
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["PATH"] = self.dir + os.pathsep + os.environ.get("PATH", "")
        os.environ["FAKE_DIR"] = self.dir

    def run_main(self, rc, out="", err="", **args):
        params = dict(package=self.package, password="pw {{ x }}", report=self.dir + "/shop.csv",
                      cameras=["198.18.1.1", "198.18.1.2:8080"], _ansible_remote_tmp=self.dir,
                      _ansible_keep_remote_files=False)
        params.update(args)
        os.environ.update(FAKE_RC=str(rc), FAKE_OUT=out, FAKE_ERR=err)
        answer = run_module_main(batch.main, params)
        return answer, os.path.exists(os.path.join(self.dir, "ran"))

    def test_runs(self):
        back = line("198.18.1.1", "back", exit_status=0, back_after=3) + "\n"
        sha = hashlib.sha256(b"package bytes").hexdigest()
        # (name, exit status, stdout, stderr, module args) -> (ran, failed, changed, words in msg)
        cases = [
            ("all back", 0, back + line("198.18.1.2", "back", port=8080, exit_status=0) + "\n", "",
             dict(sha256=sha.upper()), (True, False, True, "")),
            ("a wrong password", 1, back + line("198.18.1.2", "wrong-password", port=8080, exit_status=246) + "\n",
             "", {}, (True, True, True, "Not back: 198.18.1.2:8080")),
            ("refused before any camera", 2, "", "ipcamera-update: --user: refused\n", {},
             (True, True, False, "--user: refused")),
            ("another package", 0, back, "", dict(sha256="0" * 64), (False, True, False, "is not the controller's")),
            ("no package", 0, back, "", dict(package="/nonexistent/web.bin"), (False, True, False, "is no file")),
            ("a camera read as an option", 0, back, "", dict(cameras=["-h"]), (False, True, False, "camera '-h'")),
            ("a line that is no JSON", 1, "ERROR\n", "", {}, (True, True, False, "no JSON object: ERROR")),
        ]
        for name, rc, out, err, args, (ran, failed, changed, words) in cases:
            with self.subTest(name):
                if os.path.exists(os.path.join(self.dir, "ran")):
                    os.unlink(os.path.join(self.dir, "ran"))
                result, did_run = self.run_main(rc, out, err, **args)
                self.assertEqual((did_run, bool(result.get("failed")), result["changed"]), (ran, failed, changed), result)
                self.assertIn(words, result.get("msg", ""))
                if did_run:
                    with open(os.path.join(self.dir, "ran")) as f:
                        ran_args = f.read()
                    self.assertNotIn("pw {{ x }}", ran_args)
                    with open(os.path.join(self.dir, "stdin")) as f:
                        self.assertEqual(f.read(), "pw {{ x }}\n")
                    with open(os.path.join(self.dir, "cameras")) as f:
                        self.assertEqual(f.read(), "198.18.1.1\n198.18.1.2:8080\n")


def found(address, hostname=None, series="VGA"):
    return dict(address=address, series=series, hostname=hostname, interface="eth1")


class Names(unittest.TestCase):
    def names(self, sites):
        return [(c["site"], c["address"], c["name"]) for c in inventory.name_cameras(sites)]

    def test_two_shops_with_the_same_addresses(self):
        sites = [("shop-a", "gw-a", [found("198.18.1.2"), found("198.18.1.1", "entrance-a")]),
                 ("shop-b", "gw-b", [found("198.18.1.1", "entrance-b"), found("198.18.1.2")])]
        self.assertEqual(self.names(sites), [
            ("shop-a", "198.18.1.1", "entrance-a"), ("shop-a", "198.18.1.2", "shop-a-198-18-1-2"),
            ("shop-b", "198.18.1.1", "entrance-b"), ("shop-b", "198.18.1.2", "shop-b-198-18-1-2")])

    def test_host_names_only_where_unique(self):
        # (name, sites, the names)
        cases = [
            ("the same name in two shops", [("a", "g1", [found("198.18.1.1", "door")]),
                                            ("b", "g2", [found("198.18.1.1", "door")])],
             ["a-198-18-1-1", "b-198-18-1-1"]),
            ("twice in one shop", [("a", "g1", [found("198.18.1.1", "door"), found("198.18.1.2", "door")])],
             ["a-198-18-1-1", "a-198-18-1-2"]),
            ("a site host's name", [("a", "g1", [found("198.18.1.1", "g1")])], ["a-198-18-1-1"]),
            ("another camera's address name", [("a", "g1", [found("198.18.1.1", "a-198-18-1-2"),
                                                             found("198.18.1.2")])],
             ["a-198-18-1-1", "a-198-18-1-2"]),
            ("a name that is no DNS name", [("a", "g1", [found("198.18.1.1", "x y"), found("198.18.1.2", "-h"),
                                                          found("198.18.1.3", "a\nb")])],
             ["a-198-18-1-1", "a-198-18-1-2", "a-198-18-1-3"]),
            ("a camera that answered for both series", [("a", "g1", [found("198.18.1.1", "door"),
                                                                      found("198.18.1.1", "door", "HD")])],
             ["door"]),
            ("the address order", [("a", "g1", [found("198.18.1.10"), found("198.18.1.9")])],
             ["a-198-18-1-9", "a-198-18-1-10"]),
            ("no address", [("a", "g1", [found("not-an-address")])], []),
        ]
        for name, sites, names in cases:
            with self.subTest(name):
                self.assertEqual([n for _, _, n in self.names(sites)], names)

    def test_a_bad_site_name(self):
        with self.assertRaises(Exception) as caught:
            inventory.name_cameras([("../x", "g1", [found("198.18.1.1")])])
        self.assertIn("starts with a dot", str(caught.exception))

    def test_the_inventory_file(self):
        cameras = inventory.name_cameras([("shop-a", "gw-a", [found("198.18.1.1", "entrance-a"),
                                                               found("198.18.1.2", series="HD")])])
        text = inventory.camera_inventory(cameras)
        self.assertTrue(text.startswith("---\n"))
        tree = json.loads(text.split("\n", 2)[2])["all"]["children"]
        self.assertEqual(sorted(tree), ["hd", "shop_a", "shop_a_hd", "shop_a_vga", "vga"])
        self.assertEqual(tree["shop_a"]["vars"], dict(site="shop-a", site_host="gw-a"))
        self.assertEqual(tree["shop_a"]["hosts"]["entrance-a"],
                         dict(ansible_host="198.18.1.1", series="VGA", camera_hostname="entrance-a"))
        self.assertEqual(tree["shop_a"]["hosts"]["shop-a-198-18-1-2"],
                         dict(ansible_host="198.18.1.2", series="HD", camera_hostname=""))
        self.assertEqual(sorted(tree["shop_a_hd"]["hosts"]), ["shop-a-198-18-1-2"])
        self.assertEqual(sorted(tree["vga"]["hosts"]), ["entrance-a"])


if __name__ == "__main__":
    unittest.main()
