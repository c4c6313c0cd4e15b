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
  - Runs C(ipcamera-update --json) on the host the task runs on (a site host, usually through
    C(delegate_to)) for one camera; it runs the uploader and waits until the camera is back after
    its restart.
  - ipcamera-update keeps a journal of every attempt on that host, in C($XDG_STATE_HOME/ipcamera/);
    a camera that came back with this package before is C(Already updated on DATE), not
    C(changed), and nothing is sent to it, unless I(force) is true.
  - The password reaches ipcamera-update on its standard input, never in an argument.
  - The task is C(changed) once the camera took the whole package, also when it then did not
    restart or come back (exit statuses 247 and 248); every outcome but the camera's return (or
    its journal's) fails the task with the uploader's own message. C(outcome) names the outcome
    for scripts, C(result) in the words of the batch window's report.
  - A user name or package path that the uploader's option scan would read as an option (such as
    C(-hans), read as C(-h)) is refused before the uploader runs, with a message naming the option.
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
        (10 to 3600).
    type: int
    default: 600
  force:
    description: Send also when the journal says the camera came back with this package already.
    type: bool
    default: false
requirements:
  - ipcamera-update and KV-webui-tool (the Debian package C(ipcamera-tools)) on the PATH of the host
    the task runs on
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
outcome:
  description:
    - The outcome's stable name, for scripts, as in the report's C(outcome) column, such as C(back),
      C(already-updated), C(wrong-password), C(not-back), C(not-restarted), C(connect-failed) or
      C(job-refused) (a value refused before the uploader ran); in check mode C(would-update) or C(not-reachable).
  returned: always
  type: str
  sample: back
result:
  description:
    - The outcome in the words of the batch window's report, such as C(Back after 8 s),
      C(Already updated on 2027-01-02), C(Wrong user name or password), C(The camera did not come back) or
      C(Not reachable or connection lost) or C(Refused before sending); in check mode C(Would update)
      or C(Not reachable).
  returned: always
  type: str
  sample: Back after 8 s
exit_status:
  description: The uploader's exit status; null where the uploader did not run (check mode, already updated).
  returned: always
  type: int
  sample: 0
back_after:
  description: Whole seconds from the end of the upload until the camera was back; null otherwise.
  returned: always
  type: int
  sample: 8
sent_bytes:
  description: The package's size where the camera took the whole package, else 0.
  returned: always
  type: int
  sample: 1048576
total_bytes:
  description: The package's size where the uploader ran; null otherwise.
  returned: always
  type: int
  sample: 1048576
output_lines:
  description: The camera's states as ipcamera-update printed them, one per change.
  returned: always
  type: list
  elements: str
  sample: ["Checking", "Back after 8 s"]
started:
  description: When ipcamera-update started, ISO 8601 with the UTC offset.
  returned: always
  type: str
  sample: "2026-12-25T21:30:00+00:00"
ended:
  description: When ipcamera-update ended, ISO 8601 with the UTC offset.
  returned: always
  type: str
  sample: "2026-12-25T21:30:12+00:00"
"""

import datetime
import ipaddress
import json
import os
import socket

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarnwick.ipcamera.plugins.module_utils.tables import (
    BOUNDS,
    SERIES,
    TOOK_PACKAGE,
    by_exit_status,
    option_read,
    outcome as outcome_row,
    result_text,
)
from ansible_collections.tarnwick.ipcamera.plugins.module_utils.update_lines import parse_lines

# The check mode's own outcome: no run of the uploader gives it.
WOULD_UPDATE = "Would update"
BACK = outcome_row("back")["name"]
# The journal's "Already updated on DATE": a success, nothing sent.
ALREADY = "already-updated"
# ipcamera-update's own bound on its watch.
WATCH_SHORTEST_SECONDS = 10


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).astimezone().isoformat(timespec="seconds")


def update_args(tool, params):
    # No password here: it goes on standard input. Values are joined to their options and the
    # camera follows "--", so none is read as an option.
    args = [
        tool, "--json",
        "--series=" + params["series"].lower(),
        "--package=" + params["package"],
        "--port=" + str(params["port"]),
        "--user=" + params["user"],
        "--watch-seconds=" + str(params["watch_seconds"]),
        "--password-stdin",
    ]
    if params["force"]:
        args.append("--force")
    return args + ["--", "%s:%d" % (params["address"], params["port"])]


def states(stdout, address):
    """The camera's states, one per printed change, for output_lines."""
    lines = []
    for line in stdout.splitlines():
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        if isinstance(entry, dict) and entry.get("camera") == address and entry.get("state"):
            lines.append(entry["state"])
    return lines


def result_words(camera):
    """The report's words: ipcamera-update's printed result adds the exit status or a note to a failure's."""
    if camera["outcome"] in (BACK, ALREADY):
        return camera["result"]
    try:
        return result_text(outcome_row(camera["outcome"]))
    except KeyError:
        return camera["result"]


def outcome(rc, stdout, stderr, size=None):
    """What ipcamera-update's run means: the outcome's name, the words of a batch's report for it,
    whether the camera took the whole package (changed), whether the task fails, the message, the
    uploader's exit status, the seconds until back, the bytes sent and the package's size."""
    cameras, _, bad = parse_lines(stdout)
    failure = dict(changed=False, failed=True, exit_status=None, back_after=None, sent=0, total=None)
    if rc in (2, 3) or cameras is None or len(cameras) != 1 or not cameras[0]["outcome"]:
        # 2 and 3: ipcamera-update refused its input before anything was sent.
        row = outcome_row("job-refused" if rc in (2, 3) else "ended-unexpectedly")
        if rc in (2, 3) and stderr.strip():
            message = stderr.strip().splitlines()[0]
        elif cameras is None:
            message = "ipcamera-update printed a line that is no JSON object: %s" % bad
        else:
            message = "ipcamera-update ended with exit status %d and no outcome for the camera" % rc
        return dict(outcome=row["name"], result=result_text(row), message=message, **failure)
    camera = cameras[0]
    name, status = camera["outcome"], camera["exit_status"]
    ran = status is not None
    took = name in TOOK_PACKAGE
    done = dict(outcome=name, result=result_words(camera), changed=took, failed=name not in (BACK, ALREADY),
                exit_status=status, back_after=camera["back_after"], sent=size if took and size else 0,
                total=size if ran else None)
    if name in (BACK, ALREADY):
        return dict(message=camera["result"] + ".", **done)
    row = by_exit_status(status) if ran else None
    message = row["message"].strip() if row and row["message"].strip() else camera["result"]
    return dict(message=message, **done)


def option_like(params):
    """The message for the first value that the uploader's scan would take as an option, or None."""
    for key in ("user", "package"):
        option = option_read(params[key])
        if option:
            return ("%s '%s' begins with '-', which the uploader reads as its option %s; nothing was sent"
                    % (key, params[key], option))
    return None


def can_connect(address, port):
    try:
        with socket.create_connection((address, port), timeout=BOUNDS["check_seconds"]):
            return True, ""
    except OSError as error:
        return False, str(error)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            address=dict(type="str", required=True),
            series=dict(type="str", required=True, choices=[row["name"] for row in SERIES]),
            port=dict(type="int", default=80),
            user=dict(type="str", required=True),
            password=dict(type="str", required=True, no_log=True),
            package=dict(type="path", required=True),
            watch_seconds=dict(type="int", default=BOUNDS["watch_seconds"]),
            force=dict(type="bool", default=False),
        ),
        supports_check_mode=True,
    )
    params = module.params
    empty = dict(changed=False, exit_status=None, back_after=None, sent_bytes=0, total_bytes=None,
                 output_lines=[])

    # As the batch window does: a job it would refuse is "Refused before sending".
    def refuse(msg, name="job-refused"):
        module.fail_json(msg=msg, outcome=name, result=result_text(outcome_row(name)), started=now_iso(),
                         ended=now_iso(), **empty)

    try:
        ipaddress.IPv4Address(params["address"])
    except ValueError:
        refuse("address must be a dotted IPv4 address, not '%s'" % params["address"])
    if not 1 <= params["port"] <= 65535:
        refuse("port must be from 1 to 65535")
    if not WATCH_SHORTEST_SECONDS <= params["watch_seconds"] <= BOUNDS["watch_longest_seconds"]:
        refuse("watch_seconds must be from %d to %d" % (WATCH_SHORTEST_SECONDS, BOUNDS["watch_longest_seconds"]))
    # The first line of standard input is the password: a line break would cut it.
    if "\n" in params["password"] or "\r" in params["password"]:
        refuse("the password holds a line break")
    # The uploader would print its help or shift its values, and send nothing.
    option = option_like(params)
    if option:
        refuse(option)

    if module.check_mode:
        started = now_iso()
        reachable, reason = can_connect(params["address"], params["port"])
        ended = now_iso()
        unreachable = result_text(outcome_row("not-reachable"))
        if not reachable:
            module.fail_json(msg="%s: %s:%d (%s)" % (unreachable, params["address"], params["port"], reason),
                             outcome="not-reachable", result=unreachable, started=started, ended=ended, **empty)
        empty["changed"] = True
        module.exit_json(msg="%s:%d takes connections; it would be updated" % (params["address"], params["port"]),
                         outcome="would-update", result=WOULD_UPDATE, started=started, ended=ended, **empty)

    tool = module.get_bin_path("ipcamera-update")
    if not tool:
        refuse("ipcamera-update is not on the PATH of %s: install the Debian package ipcamera-tools there"
               % socket.gethostname(), "start-failed")
    started = now_iso()
    rc, stdout, stderr = module.run_command(update_args(tool, params), data=params["password"],
                                            environ_update={"LC_ALL": "C"})
    ended = now_iso()
    size = os.path.getsize(params["package"]) if os.path.isfile(params["package"]) else None
    run = outcome(rc, stdout, stderr, size)
    report = dict(changed=run["changed"], outcome=run["outcome"], result=run["result"],
                  exit_status=run["exit_status"], back_after=run["back_after"], sent_bytes=run["sent"],
                  total_bytes=run["total"], output_lines=states(stdout, params["address"]), started=started,
                  ended=ended)
    if run["failed"]:
        module.fail_json(msg=run["message"], **report)
    module.exit_json(msg=run["message"], **report)


if __name__ == "__main__":
    main()
