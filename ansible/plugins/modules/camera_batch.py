#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The IPCamera authors
# MIT License (see the collection's galaxy.yml)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: camera_batch
short_description: Update every camera of a site from its site host with ipcamera-update
version_added: "1.2.2"
description:
  - Runs C(ipcamera-update --json --report) on the host the task runs on (a site host) for the
    cameras of that site, with a cap of its own, and returns every camera's result.
  - The cameras are those of I(cameras), or, when it is empty, those that answer the site host's
    search (C(ipcamera-find --json)), with their host names.
  - The password reaches ipcamera-update on its standard input only.
  - The task is C(changed) when a camera took the package, also one that then did not come back;
    it fails when any camera is not back, naming them, after the report was written.
options:
  series:
    description: The camera series, for the search and for cameras given without one.
    type: str
    choices: [VGA, HD]
    default: VGA
  package:
    description: The package's path on the site host (C(.bin) for VGA, C(.pkg) for HD).
    type: path
    required: true
  sha256:
    description:
      - The package's SHA-256 as the controller has it; a package on the site host with another one
        fails the task before anything is sent. Empty to take the package as it is.
    type: str
    default: ""
  port:
    description: The cameras' HTTP port, for cameras given without one.
    type: int
    default: 80
  user:
    description: The cameras' administrator.
    type: str
    default: admin
  password:
    description: The administrator's password; it reaches ipcamera-update on its standard input only.
    type: str
    required: true
  at_once:
    description: The most uploads that run at once on this site host (1 to 16).
    type: int
    default: 1
  one_first:
    description: The first camera alone; if it does not come back, no other starts.
    type: bool
    default: false
  watch_seconds:
    description: The longest wait for a camera to restart and come back, in seconds (10 to 3600).
    type: int
    default: 600
  force:
    description: Send also to cameras that the journal says have this package already.
    type: bool
    default: false
  cameras:
    description: The cameras, as C(ADDRESS) or C(ADDRESS:PORT); empty to take those the search finds.
    type: list
    elements: str
    default: []
  interfaces:
    description:
      - The network interfaces the search sends through (the camera LAN's); empty for every one.
      - Name the camera LAN's where the site host has other links, so that only its own cameras answer.
    type: list
    elements: str
    default: []
  search_wait:
    description: The search's wait after the last answer, in milliseconds (100 to 5000).
    type: int
    default: 500
  report:
    description: The path on the site host that ipcamera-update writes the site's CSV report to.
    type: path
    required: true
requirements:
  - ipcamera-update and ipcamera-find (the Debian package C(ipcamera-tools)) on the PATH of the host
    the task runs on
attributes:
  check_mode:
    support: partial
    description: In check mode the cameras are searched (or taken from I(cameras)) and listed; nothing is sent.
seealso:
  - module: tarnwick.ipcamera.camera_update
  - module: tarnwick.ipcamera.camera_search
author:
  - IPCamera developers
"""

EXAMPLES = r"""
- name: Update the site's cameras, two at a time
  tarnwick.ipcamera.camera_batch:
    series: VGA
    package: /var/tmp/ipcamera/web.bin
    password: "{{ password }}"
    at_once: 2
    report: /var/tmp/ipcamera/shop-a.csv
  register: batch
"""

RETURN = r"""
cameras:
  description: Every camera's last state, in the order ipcamera-update ended them.
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: The camera's IPv4 address.
      type: str
      sample: 198.18.1.1
    port:
      description: The camera's HTTP port.
      type: int
      sample: 80
    mac:
      description: The camera's MAC address where the site host knows it, else null.
      type: str
    series:
      description: C(VGA) or C(HD).
      type: str
    hostname:
      description: The camera's host name, or null.
      type: str
    result:
      description: The result in the batch window's words.
      type: str
      sample: Back after 42 s
    outcome:
      description: The outcome's stable name; null in check mode.
      type: str
      sample: back
    exit_status:
      description: The uploader's exit status, or null where it did not run.
      type: int
    back_after:
      description: The seconds until the camera was back, or null.
      type: int
    attempt:
      description: The attempt's number for this camera.
      type: int
      sample: 1
not_back:
  description: The addresses (with C(:PORT) where not 80) of the cameras that are not back.
  returned: always
  type: list
  elements: str
summary:
  description: The counts per result (cameras, back, failed, not_reachable, not_started) and the summary line.
  returned: when ipcamera-update ran
  type: dict
report:
  description: The report's path on the site host.
  returned: always
  type: str
"""

import ipaddress
import json
import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarnwick.ipcamera.plugins.module_utils.tables import TOOK_PACKAGE, outcome
from ansible_collections.tarnwick.ipcamera.plugins.module_utils.update_lines import parse_lines

BACK = outcome("back")["name"]
# The journal's "Already updated on DATE": a success, nothing sent.
ALREADY = "already-updated"
KEYS = ("address", "port", "mac", "series", "hostname", "result", "outcome", "exit_status",
        "back_after", "attempt")


def camera_line(entry):
    """The cameras file's line for ADDRESS or ADDRESS:PORT, or None when it is neither."""
    if not isinstance(entry, str):
        return None
    address, sep, port = entry.strip().partition(":")
    try:
        ipaddress.IPv4Address(address)
    except ValueError:
        return None
    if sep:
        if not port.isdigit() or not 1 <= int(port) <= 65535 or port != str(int(port)):
            return None
        return "%s:%s" % (address, port)
    return address


def check_params(params):
    """Why the arguments cannot run, or ""."""
    if not 1 <= params["at_once"] <= 16:
        return "at_once must be from 1 to 16"
    if not 10 <= params["watch_seconds"] <= 3600:
        return "watch_seconds must be from 10 to 3600"
    if not 1 <= params["port"] <= 65535:
        return "port must be from 1 to 65535"
    if not 100 <= params["search_wait"] <= 5000:
        return "search_wait must be from 100 to 5000 ms"
    # The first line of standard input is the password: a line break would cut it.
    if "\n" in params["password"] or "\r" in params["password"]:
        return "the password holds a line break"
    if not params["user"] or params["user"].startswith("-"):
        return "user '%s' must not be empty nor begin with '-'" % params["user"]
    for name in params["interfaces"]:
        if not name or name.startswith("-"):
            return "interface '%s' is no interface name" % name
    for entry in params["cameras"]:
        if camera_line(entry) is None:
            return "camera '%s' is no ADDRESS or ADDRESS:PORT" % entry
    return ""


def update_args(tool, params, cameras_file):
    # Every value follows its option; the cameras come in a file, so none is read as an option.
    args = [tool, "--json", "--cameras", cameras_file, "--series", params["series"].lower(),
            "--package", params["package"], "--port", str(params["port"]), "--user", params["user"],
            "--password-stdin", "--at-once", str(params["at_once"]), "--watch-seconds",
            str(params["watch_seconds"]), "--report", params["report"]]
    if params["one_first"]:
        args.append("--one-first")
    if params["force"]:
        args.append("--force")
    return args


def search_args(tool, params):
    args = [tool, "--json", "--series", params["series"].lower(), "--wait", str(params["search_wait"])]
    for name in params["interfaces"]:
        args += ["--interface", name]
    return args


def label(camera):
    return camera["address"] if camera["port"] in (None, 80) else "%s:%s" % (camera["address"], camera["port"])


def judge(cameras):
    """changed (a camera took the package) and the cameras not back."""
    changed = any(c["outcome"] in TOOK_PACKAGE for c in cameras)
    not_back = [label(c) for c in cameras if c["outcome"] not in (BACK, ALREADY)]
    return changed, not_back


def found_lines(stdout):
    """ipcamera-find's JSON lines as they are: ipcamera-update reads them, host names and all."""
    return [line for line in stdout.splitlines() if line.strip()]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            series=dict(type="str", default="VGA", choices=["VGA", "HD"]),
            package=dict(type="path", required=True),
            sha256=dict(type="str", default=""),
            port=dict(type="int", default=80),
            user=dict(type="str", default="admin"),
            password=dict(type="str", required=True, no_log=True),
            at_once=dict(type="int", default=1),
            one_first=dict(type="bool", default=False),
            watch_seconds=dict(type="int", default=600),
            force=dict(type="bool", default=False),
            cameras=dict(type="list", elements="str", default=[]),
            interfaces=dict(type="list", elements="str", default=[]),
            search_wait=dict(type="int", default=500),
            report=dict(type="path", required=True),
        ),
        supports_check_mode=True,
    )
    params = module.params
    empty = dict(changed=False, cameras=[], not_back=[], report=params["report"])
    error = check_params(params)
    if error:
        module.fail_json(msg=error + "; nothing was sent", **empty)
    # In check mode a package from the controller was not copied, so there is nothing to check yet.
    if not module.check_mode:
        if not os.path.isfile(params["package"]):
            module.fail_json(msg="The package %s is no file on this site host; nothing was sent" % params["package"], **empty)
        if params["sha256"] and module.sha256(params["package"]) != params["sha256"].lower():
            module.fail_json(msg="The package %s on this site host is not the controller's (SHA-256 %s); nothing was sent"
                             % (params["package"], params["sha256"]), **empty)
    update = module.get_bin_path("ipcamera-update", required=True)
    env = {"LC_ALL": "C"}
    if params["cameras"]:
        lines = [camera_line(entry) for entry in params["cameras"]]
    else:
        find = module.get_bin_path("ipcamera-find", required=True)
        rc, stdout, stderr = module.run_command(search_args(find, params), environ_update=env)
        if rc not in (0, 1):
            module.fail_json(msg=stderr.strip() or "ipcamera-find ended with exit status %d" % rc, rc=rc, **empty)
        lines = found_lines(stdout) if rc == 0 else []
        if not lines:
            module.fail_json(msg="No camera answered the search of this site host; nothing was sent", **empty)
    if module.check_mode:
        listed = []
        for line in lines:
            try:
                entry = json.loads(line)
                listed.append(dict((k, entry.get(k)) for k in ("address", "series", "hostname")))
            except ValueError:
                address, _, port = line.partition(":")
                listed.append(dict(address=address, port=int(port) if port else params["port"]))
        module.exit_json(changed=bool(listed), cameras=listed, not_back=[], report=params["report"])

    handle, cameras_file = tempfile.mkstemp(prefix="ipcamera-batch.", suffix=".txt")
    try:
        with os.fdopen(handle, "w") as out:
            out.write("\n".join(lines) + "\n")
        rc, stdout, stderr = module.run_command(update_args(update, params, cameras_file),
                                                data=params["password"], environ_update=env)
    finally:
        os.unlink(cameras_file)
    if rc in (2, 3):
        module.fail_json(msg=stderr.strip() or "ipcamera-update ended with exit status %d" % rc, rc=rc, **empty)
    cameras, summary, bad = parse_lines(stdout)
    if cameras is None:
        module.fail_json(msg="ipcamera-update printed a line that is no JSON object: %s" % bad, rc=rc, **empty)
    changed, not_back = judge(cameras)
    result = dict(changed=changed, cameras=cameras, not_back=not_back, summary=summary,
                  report=params["report"], rc=rc)
    if not_back or rc != 0:
        words = summary.get("text") if isinstance(summary, dict) else None
        module.fail_json(msg="Not back: %s%s" % (", ".join(not_back) or "(none named)",
                                                 " (%s)" % words if words else ""), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
