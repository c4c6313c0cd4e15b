#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 The IPCamera authors
# MIT License (see the collection's galaxy.yml)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: camera_search
short_description: Search the cameras on the networks of the host it runs on
version_added: "1.2.2"
description:
  - Runs C(ipcamera-find --json) on the host the task runs on (a site host) and returns the
    cameras that answered, one entry per camera and series.
  - Changes nothing. Finding no camera is not a failure; the list is empty and a warning names
    what the search asked. The task fails with the program's message when the search could not run.
options:
  series:
    description: Which search requests to send.
    type: str
    choices: [vga, hd, both]
    default: both
  wait:
    description: The wait after the last answer, in milliseconds (100 to 5000).
    type: int
    default: 500
  interfaces:
    description: The network interfaces to search through; empty for every interface the search uses.
    type: list
    elements: str
    default: []
  names:
    description: Look up the cameras' host names (reverse look-ups).
    type: bool
    default: true
requirements:
  - ipcamera-find (the Debian package C(ipcamera)) on the PATH of the host the task runs on
attributes:
  check_mode:
    support: full
    description: The search changes nothing, so it runs in check mode too.
seealso:
  - module: tarnwick.ipcamera.camera_update
author:
  - IPCamera developers
"""

EXAMPLES = r"""
- name: Search the cameras of the site
  tarnwick.ipcamera.camera_search:
    series: vga
    interfaces: [eth1]
  register: found

- name: Put the cameras found into the site's group
  ansible.builtin.add_host:
    name: "{{ item.hostname | default(item.address, true) }}"
    groups: "{{ site }}"
    ansible_host: "{{ item.address }}"
    series: "{{ item.series }}"
  loop: "{{ found.cameras }}"
"""

RETURN = r"""
cameras:
  description: The cameras that answered, sorted by address, then series.
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: The camera's IPv4 address.
      type: str
      sample: 198.18.1.1
    series:
      description: The series it answered for, C(VGA) or C(HD).
      type: str
      sample: VGA
    hostname:
      description: The camera's host name; null where none was found or I(names) is false.
      type: str
      sample: camera-1
    interface:
      description: The interface its answer came in on; null where unknown.
      type: str
      sample: eth1
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarnwick.ipcamera.plugins.module_utils.tables import SERIES

KEYS = ("address", "series", "hostname", "interface")


def search_args(tool, params):
    args = [tool, "--json", "--series", params["series"], "--wait", str(params["wait"])]
    for name in params["interfaces"]:
        args += ["--interface", name]
    if not params["names"]:
        args.append("--no-names")
    return args


def parse_cameras(stdout):
    """One JSON object a line; None with the bad line when the output is not that."""
    cameras = []
    for line in stdout.splitlines():
        if not line.strip():
            continue
        try:
            entry = json.loads(line)
        except ValueError:
            return None, line
        if not isinstance(entry, dict) or any(key not in entry for key in KEYS):
            return None, line
        # null stays None (no host name found, or --no-names), never the text "None".
        cameras.append(dict((key, None if entry[key] is None else str(entry[key])) for key in KEYS))
    return cameras, None


def main():
    module = AnsibleModule(
        argument_spec=dict(
            series=dict(type="str", default="both", choices=[row["name"].lower() for row in SERIES] + ["both"]),
            wait=dict(type="int", default=500),
            interfaces=dict(type="list", elements="str", default=[]),
            names=dict(type="bool", default=True),
        ),
        supports_check_mode=True,
    )
    params = module.params
    if not 100 <= params["wait"] <= 5000:
        module.fail_json(msg="wait must be from 100 to 5000 ms", cameras=[])
    tool = module.get_bin_path("ipcamera-find", required=True)
    rc, stdout, stderr = module.run_command(search_args(tool, params), environ_update={"LC_ALL": "C"})
    if rc == 1:
        module.warn(stderr.strip() or "No camera answered")
        module.exit_json(changed=False, cameras=[])
    if rc != 0:
        module.fail_json(msg=stderr.strip() or "ipcamera-find ended with exit status %d" % rc,
                         rc=rc, cameras=[])
    cameras, bad = parse_cameras(stdout)
    if cameras is None:
        module.fail_json(msg="ipcamera-find printed a line that is no camera: %s" % bad, rc=rc, cameras=[])
    module.exit_json(changed=False, cameras=cameras)


if __name__ == "__main__":
    main()
