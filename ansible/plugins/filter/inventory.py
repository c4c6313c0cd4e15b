# -*- coding: utf-8 -*-
# Copyright (c) 2026 The IPCamera authors
# MIT License (see the collection's galaxy.yml)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

# The discover playbook's filters:
#   hostvars | tarnwick.ipcamera.camera_names(site_hosts)
#     every camera that a site host's search found (its registered discover_found), named by
#     its site: "<site>-<address with dashes>", or its host name where no other camera or site
#     has that name; each once per site.
#   cameras | tarnwick.ipcamera.camera_inventory
#     the named cameras as an inventory file: a group per site and per series.

import json
import re

from ansible.errors import AnsibleFilterError

from ansible_collections.tarnwick.ipcamera.plugins.module_utils.tables import SERIES, site_name_error

# A host name from a reverse look-up is outside input: only a plain DNS name becomes a host.
_HOST_NAME = re.compile(r"^[A-Za-z0-9](?:[A-Za-z0-9-]{0,62})(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,62}))*$")
_SERIES_NAMES = tuple(row["name"] for row in SERIES)


def group_name(text):
    """An Ansible group name: letters, digits and "_" (a "-" or "." becomes "_")."""
    return re.sub(r"[^A-Za-z0-9_]", "_", text)


def name_cameras(sites):
    """sites: [(site, site_host, cameras)], cameras as camera_search returns them."""
    entries = []
    seen = set()
    for site, site_host, cameras in sites:
        problem = site_name_error(site)
        if problem:
            raise AnsibleFilterError("%s (site host %s)" % (problem, site_host))
        for camera in cameras or []:
            address = str(camera.get("address") or "")
            if not re.match(r"^\d{1,3}(\.\d{1,3}){3}$", address) or (site, address) in seen:
                continue
            seen.add((site, address))
            hostname = camera.get("hostname")
            hostname = hostname if isinstance(hostname, str) and _HOST_NAME.match(hostname) else None
            series = camera.get("series") if camera.get("series") in _SERIES_NAMES else _SERIES_NAMES[0]
            entries.append(dict(site=site, site_host=site_host, address=address, series=series,
                                hostname=hostname, by_address="%s-%s" % (site, address.replace(".", "-"))))
    taken = {}
    for entry in entries:
        if entry["hostname"]:
            taken[entry["hostname"]] = taken.get(entry["hostname"], 0) + 1
    others = set(e["by_address"] for e in entries) | set(e["site_host"] for e in entries) | set(e["site"] for e in entries)
    named = []
    for entry in entries:
        unique = entry["hostname"] and taken[entry["hostname"]] == 1 and entry["hostname"] not in others
        site_group, series_group = group_name(entry["site"]), entry["series"].lower()
        named.append(dict(name=entry["hostname"] if unique else entry["by_address"], site=entry["site"],
                          site_host=entry["site_host"], address=entry["address"], series=entry["series"],
                          hostname=entry["hostname"] or "",
                          groups=[site_group, series_group, "%s_%s" % (site_group, series_group)]))
    return sorted(named, key=lambda e: (e["site"], tuple(int(p) for p in e["address"].split("."))))


def camera_names(hostvars, site_hosts):
    if not isinstance(site_hosts, (list, tuple)):
        raise AnsibleFilterError("camera_names needs the list of the site hosts")
    sites = []
    for host in site_hosts:
        values = hostvars[host]
        found = values.get("discover_found") if "discover_found" in values else None
        cameras = found.get("cameras", []) if isinstance(found, dict) else []
        site = values["site"] if "site" in values else host
        sites.append((str(site), str(host), cameras))
    return name_cameras(sites)


def camera_inventory(cameras):
    """The inventory as YAML text (JSON is YAML): a group per site, per series, per both."""
    children = {}
    for camera in cameras:
        site_group = camera["groups"][0]
        group = children.setdefault(site_group, dict(
            vars=dict(site=camera["site"], site_host=camera["site_host"]), hosts={}))
        group["hosts"][camera["name"]] = dict(ansible_host=camera["address"], series=camera["series"],
                                              camera_hostname=camera["hostname"])
        for name in camera["groups"][1:]:
            children.setdefault(name, dict(hosts={}))["hosts"][camera["name"]] = {}
    lines = ["---", "# The cameras found by tarnwick.ipcamera.discover, named by site.",
             json.dumps(dict(all=dict(children=children)), indent=2, sort_keys=True), ""]
    return "\n".join(lines)


class FilterModule(object):
    def filters(self):
        return {"camera_names": camera_names, "camera_inventory": camera_inventory}
