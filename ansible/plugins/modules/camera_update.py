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
  - The task is C(changed) once the camera took the whole package, also when it then did not
    restart or come back (exit statuses 247 and 248); every outcome but the camera's return fails
    the task with the uploader's own message. C(outcome) names the outcome for scripts, C(result)
    in the words of the batch window's report.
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
        (1 to 3600). Reaches the uploader as C(KV_WEBUI_TOOL_WATCH_SECONDS).
    type: int
    default: 600
requirements:
  - KV-webui-tool (the Debian package C(ipcamera-tools)) on the PATH of the host the task runs on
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
      C(wrong-password), C(not-back), C(not-restarted), C(connect-failed) or C(job-refused) (a
      value refused before the uploader ran); in check mode C(would-update) or C(not-reachable).
  returned: always
  type: str
  sample: back
result:
  description:
    - The outcome in the words of the batch window's report, such as C(Back after 8 s),
      C(Wrong user name or password), C(The camera did not come back) or
      C(Not reachable or connection lost) or C(Refused before sending); in check mode C(Would update)
      or C(Not reachable).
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
from ansible_collections.tarnwick.ipcamera.plugins.module_utils.tables import (
    BOUNDS,
    SERIES,
    TOOK_PACKAGE,
    by_exit_status,
    option_read,
    outcome as outcome_row,
    result_text,
    sentence,
    series as series_row,
)

# The check mode's own outcome: no run of the uploader gives it.
WOULD_UPDATE = "Would update"


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).astimezone().isoformat(timespec="seconds")


def uploader_args(tool, params):
    # No password here: it goes on standard input (-S).
    return [
        tool,
        "-p", str(params["port"]),
        "-i", params["address"],
        "-m", series_row(params["series"])["model"],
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
    row = by_exit_status(rc)
    if row and row["message"].strip():
        return row["message"].strip()
    if rc < 0:
        return "KV-webui-tool was ended by signal %d" % -rc
    return "KV-webui-tool ended with exit status %d" % rc


def outcome(rc, stdout, stderr):
    """What the run means: the outcome's name, the words of a batch's report for it, whether
    the camera took the whole package (changed), whether the task fails, the message, and the
    seconds until back, the bytes sent and the package's size."""
    lines = stdout.splitlines()
    sent, total, back = read_progress(stderr)
    if rc == 0 and back is not None:
        row = outcome_row("back")
        return dict(outcome="back", result=result_text(row, back), changed=True, failed=False,
                    message=sentence(row, back) + ".", back_after=back, sent=sent, total=total)
    if rc == 0:
        # -W always ends with the camera back; the window calls a clean end without it not back.
        return dict(outcome="not-back", result=result_text(outcome_row("not-back")), changed=True, failed=True,
                    message="KV-webui-tool ended without the camera back", back_after=None, sent=sent, total=total)
    row = by_exit_status(rc) or outcome_row("ended-unexpectedly")
    return dict(outcome=row["name"], result=result_text(row), changed=row["name"] in TOOK_PACKAGE, failed=True,
                message=error_message(lines, rc), back_after=None, sent=sent, total=total)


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
    if not 1 <= params["watch_seconds"] <= BOUNDS["watch_longest_seconds"]:
        refuse("watch_seconds must be from 1 to %d" % BOUNDS["watch_longest_seconds"])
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

    tool = module.get_bin_path("KV-webui-tool")
    if not tool:
        refuse("KV-webui-tool is not on the PATH of %s (Debian package ipcamera-tools)" % socket.gethostname(),
               "start-failed")
    started = now_iso()
    rc, stdout, stderr = module.run_command(
        uploader_args(tool, params),
        data=params["password"],
        environ_update={"KV_WEBUI_TOOL_WATCH_SECONDS": str(params["watch_seconds"]), "LC_ALL": "C"},
    )
    ended = now_iso()
    run = outcome(rc, stdout, stderr)
    report = dict(changed=run["changed"], outcome=run["outcome"], result=run["result"], exit_status=rc,
                  back_after=run["back_after"], sent_bytes=run["sent"] or 0, total_bytes=run["total"],
                  output_lines=stdout.splitlines(), started=started, ended=ended)
    if run["failed"]:
        module.fail_json(msg=run["message"], **report)
    module.exit_json(msg=run["message"], **report)


if __name__ == "__main__":
    main()
