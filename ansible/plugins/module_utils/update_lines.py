# -*- coding: utf-8 -*-
# Copyright (c) 2026 The IPCamera authors
# MIT License (see the collection's galaxy.yml)
"""ipcamera-update's --json lines, read once for every module that runs it."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json


def parse_lines(stdout):
    """The last state of each camera and the summary; None with the bad line when a line is no JSON object."""
    cameras = {}
    summary = None
    for line in stdout.splitlines():
        if not line.strip():
            continue
        try:
            entry = json.loads(line)
        except ValueError:
            return None, None, line
        if not isinstance(entry, dict):
            return None, None, line
        if "summary" in entry:
            summary = entry["summary"]
            continue
        if "camera" not in entry:
            return None, None, line
        key = (entry["camera"], entry.get("port"))
        if entry.get("outcome") is None and key in cameras:
            continue
        cameras[key] = dict(
            address=entry["camera"], port=entry.get("port"), mac=entry.get("mac"),
            series=entry.get("series"), hostname=entry.get("hostname"),
            result=entry.get("result") if entry.get("result") is not None else entry.get("state"),
            outcome=entry.get("outcome"), exit_status=entry.get("exit_status"),
            back_after=entry.get("back_after"), attempt=entry.get("attempt", 1))
    return list(cameras.values()), summary, None
