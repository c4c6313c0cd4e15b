#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The IPCamera authors
# MIT License (see the collection's galaxy.yml)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: camera_update
short_description: Send a web interface or firmware package to one camera and watch it restart
version_added: "1.2.2"
description:
  - Runs C(KV-webui-tool -S -W -G) on the host the task runs on (a site host, usually through
    C(delegate_to)) for one camera, and waits until the camera is back after its restart.
  - The password reaches the uploader on its standard input, never in an argument.
  - The task is C(changed) only when the camera came back. Every other outcome fails the task with
    the uploader's own message; C(result) names the outcome in short.
  - In check mode the module only opens one TCP connection to the camera's port (bounded to 3 s),
    sends nothing, and reports whether it would update the camera.
options:
  address:
    description: The camera's IPv4 address in dotted decimal form.
    type: str
    required: true
  series:
    description:
      - The camera series. C(VGA) takes a web interface package (C(.bin)), C(HD) a firmware
        package (C(.pkg)) of the first HD generation.
    type: str
    required: true
    choices: [VGA, HD]
  port:
    description: The camera's HTTP port.
    type: int
    default: 80
  user:
    description: The user name of one of the camera's administrators.
    type: str
    required: true
  password:
    description: That user's password; handed to the uploader on its standard input.
    type: str
    required: true
  package:
    description: The path of the package file on the host the task runs on.
    type: path
    required: true
  watch_seconds:
    description:
      - The longest wait for the camera to go away and come back after the upload, in seconds
        (1 to 3600). Reaches the uploader as C(KV_WEBUI_TOOL_WATCH_SECONDS).
    type: int
    default: 600
requirements:
  - KV-webui-tool (the Debian package C(ipcamera)) on the PATH of the host the task runs on
attributes:
  check_mode:
    support: full
    description: Only one TCP connect to the camera's port; nothing is sent.
notes:
  - An upload holds the camera and its link for minutes; cap how many run at once with the
    task's C(throttle), as the role M(tarnwick.ipcamera.update_cameras) does.
seealso:
  - module: tarnwick.ipcamera.camera_search
author:
  - IPCamera developers
"""

EXAMPLES = r"""
- name: Update one VGA camera from the site host
  tarnwick.ipcamera.camera_update:
    address: 198.18.1.1
    series: VGA
    user: admin
    password: "{{ camera_password }}"
    package: /var/tmp/ipcamera/webui.bin
    watch_seconds: 300
  delegate_to: gateway.shop-a.example

- name: Ask whether the camera would be updated
  tarnwick.ipcamera.camera_update:
    address: 198.18.1.2
    series: HD
    port: 8080
    user: admin
    password: "{{ camera_password }}"
    package: /var/tmp/ipcamera/Firmware_60_1_1_4.pkg
  check_mode: true
"""

RETURN = r"""
result:
  description:
    - The outcome's result text for a person, as the window shows it, such as
      C(Back after 8 s), C(Wrong user name or password),
      C(The camera did not come back) or C(Not reachable or connection lost); in check mode
      C(Would update) or C(Not reachable).
  returned: always
  type: str
  sample: Back after 8 s
exit_status:
  description: The uploader's exit status; null where the uploader did not run (check mode).
  returned: always
  type: int
  sample: 0
back_after:
  description: Whole seconds from the end of the upload until the camera was back; null otherwise.
  returned: always
  type: int
  sample: 8
sent_bytes:
  description: The bytes of the package that the camera took, from the uploader's progress lines.
  returned: always
  type: int
  sample: 1048576
total_bytes:
  description: The size of the package as the uploader reported it; null before it started sending.
  returned: always
  type: int
  sample: 1048576
output_lines:
  description: The uploader's lines on standard output, as the window shows them.
  returned: always
  type: list
  elements: str
  sample: ["Starting update ...", "The camera is back after 8 s."]
started:
  description: When the uploader started, ISO 8601 with the UTC offset.
  returned: always
  type: str
  sample: "2026-12-25T21:30:00+00:00"
ended:
  description: When the uploader ended, ISO 8601 with the UTC offset.
  returned: always
  type: str
  sample: "2026-12-25T21:30:12+00:00"
"""

import datetime
import ipaddress
import socket

from ansible.module_utils.basic import AnsibleModule

# The outcome table of the uploader and the window (common/outcome.h), said again here since a
# module cannot include C++; the project's ansible.plugins test compares the two. Each row: name,
# exit status (None: no exit has it), the uploader's message, the result text for a person,
# success.
OUTCOMES = (
    ("uploaded", 0, "", "Package uploaded", True),
    ("back", 0, "", "Back after %s s", True),
    ("usage", 2, "", "Missing or wrong parameter", False),
    ("connect-failed", 255, "\nERROR: Cant connect to Host\n", "Not reachable or connection lost", False),
    ("no-answer", 254, "\nERROR: No answer from the camera\n", "No answer from the camera", False),
    ("refused-by-camera", 253, "\nERROR: The camera refused the package\n", "Refused by the camera", False),
    ("package-unreadable", 251, "\nERROR: Cant open file\n", "Package unreadable", False),
    ("package-too-large", 250, "\nERROR: File too large\n", "Package too large", False),
    ("not-restarted", 248, "\nERROR: The camera did not restart\n", "The camera did not restart", False),
    ("not-back", 247, "\nERROR: The camera did not come back\n", "The camera did not come back", False),
    ("wrong-password", 246, "\nERROR: Wrong username or password\n", "Wrong user name or password", False),
    ("start-failed", None, "", "The uploader could not be started", False),
    ("ended-unexpectedly", None, "", "The uploader ended unexpectedly", False),
)
OUTCOME = dict((row[0], row) for row in OUTCOMES)
# The first row of each exit status, as the window reads a status back: 0 is "uploaded".
BY_EXIT_STATUS = dict((row[1], row) for row in reversed(OUTCOMES) if row[1] is not None)
UNEXPECTED = OUTCOME["ended-unexpectedly"][3]
NOT_STARTED = OUTCOME["start-failed"][3]
USAGE = OUTCOME["usage"][3]
# The batch window's own results, for a camera the uploader never ran for.
NOT_REACHABLE = "Not reachable"
WOULD_UPDATE = "Would update"
CHECK_CONNECT_SECONDS = 3
MODELS = {"VGA": "VGA", "HD": "HD1"}
WATCH_SECONDS = 600
WATCH_LONGEST_SECONDS = 3600


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).astimezone().isoformat(timespec="seconds")


def uploader_args(tool, params):
    # No password here: it goes on standard input (-S).
    return [
        tool,
        "-p", str(params["port"]),
        "-i", params["address"],
        "-m", MODELS[params["series"]],
        "-f", params["package"],
        "-u", params["user"],
        "-S", "-G", "-W",
    ]


def read_progress(stderr):
    """The last 'progress SENT TOTAL' and 'back N' of the uploader's -G channel."""
    sent, total, back = None, None, None
    for line in stderr.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "progress" and words[1].isdigit() and words[2].isdigit():
            sent, total = int(words[1]), int(words[2])
        elif len(words) == 2 and words[0] == "back" and words[1].isdigit():
            back = int(words[1])
    return sent, total, back


def error_message(lines, rc):
    for line in lines:
        if line.startswith("ERROR:") or line.startswith("Missing parameter"):
            return line
    row = BY_EXIT_STATUS.get(rc)
    if row and row[2].strip():
        return row[2].strip()
    if rc < 0:
        return "KV-webui-tool was ended by signal %d" % -rc
    return "KV-webui-tool ended with exit status %d" % rc


def outcome(rc, stdout, stderr):
    """What the run means: (failed, result, message, back_after, sent, total)."""
    lines = stdout.splitlines()
    sent, total, back = read_progress(stderr)
    if rc == 0 and back is not None:
        text = OUTCOME["back"][3] % back
        return False, text, text + ".", back, sent, total
    if rc == 0:
        # -W always ends with the camera back; anything else is not an update we can vouch for.
        return True, OUTCOME["uploaded"][3], "KV-webui-tool ended without the camera back", None, sent, total
    row = BY_EXIT_STATUS.get(rc)
    return True, row[3] if row else UNEXPECTED, error_message(lines, rc), None, sent, total


def can_connect(address, port):
    try:
        with socket.create_connection((address, port), timeout=CHECK_CONNECT_SECONDS):
            return True, ""
    except OSError as error:
        return False, str(error)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            address=dict(type="str", required=True),
            series=dict(type="str", required=True, choices=["VGA", "HD"]),
            port=dict(type="int", default=80),
            user=dict(type="str", required=True),
            password=dict(type="str", required=True, no_log=True),
            package=dict(type="path", required=True),
            watch_seconds=dict(type="int", default=WATCH_SECONDS),
        ),
        supports_check_mode=True,
    )
    params = module.params
    empty = dict(changed=False, exit_status=None, back_after=None, sent_bytes=0, total_bytes=None,
                 output_lines=[])
    try:
        ipaddress.IPv4Address(params["address"])
    except ValueError:
        module.fail_json(msg="address must be a dotted IPv4 address, not '%s'" % params["address"],
                         result=USAGE, started=now_iso(), ended=now_iso(), **empty)
    if not 1 <= params["port"] <= 65535:
        module.fail_json(msg="port must be from 1 to 65535", result=USAGE,
                         started=now_iso(), ended=now_iso(), **empty)
    if not 1 <= params["watch_seconds"] <= WATCH_LONGEST_SECONDS:
        module.fail_json(msg="watch_seconds must be from 1 to 3600", result=USAGE,
                         started=now_iso(), ended=now_iso(), **empty)

    if module.check_mode:
        started = now_iso()
        reachable, reason = can_connect(params["address"], params["port"])
        ended = now_iso()
        if not reachable:
            module.fail_json(msg="%s: %s:%d (%s)" % (NOT_REACHABLE, params["address"], params["port"], reason),
                             result=NOT_REACHABLE, started=started, ended=ended, **empty)
        empty["changed"] = True
        module.exit_json(msg="%s:%d takes connections; it would be updated" % (params["address"], params["port"]),
                         result=WOULD_UPDATE, started=started, ended=ended, **empty)

    tool = module.get_bin_path("KV-webui-tool")
    if not tool:
        module.fail_json(msg="KV-webui-tool is not on the PATH of %s (Debian package ipcamera)" % socket.gethostname(),
                         result=NOT_STARTED, started=now_iso(), ended=now_iso(), **empty)
    started = now_iso()
    rc, stdout, stderr = module.run_command(
        uploader_args(tool, params),
        data=params["password"],
        environ_update={"KV_WEBUI_TOOL_WATCH_SECONDS": str(params["watch_seconds"]), "LC_ALL": "C"},
    )
    ended = now_iso()
    failed, result, message, back, sent, total = outcome(rc, stdout, stderr)
    report = dict(result=result, exit_status=rc, back_after=back, sent_bytes=sent or 0, total_bytes=total,
                  output_lines=stdout.splitlines(), started=started, ended=ended)
    if failed:
        module.fail_json(msg=message, **report)
    module.exit_json(changed=True, msg=message, **report)


if __name__ == "__main__":
    main()
