# -*- coding: utf-8 -*-
# Copyright (c) 2026 The IPCamera authors
# MIT License (see the collection's galaxy.yml)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

# Filters of the role update_cameras:
#   hostvars | tarnwick.ipcamera.site_reports(ansible_play_hosts_all, groups)
#     one RFC 4180 CSV text (header line, CR LF line ends) per site, from the fact
#     update_cameras_row of each camera; a camera without one yet is "Not started".
#   inventory_hostname | tarnwick.ipcamera.site_group(groups)
#     the host's site: the smallest group that holds it.
#   site | tarnwick.ipcamera.site_name_error
#     why the name cannot be a site's (its report's file name), or "".

import csv
import io
import ipaddress

from ansible.errors import AnsibleFilterError

from ansible_collections.tarnwick.ipcamera.plugins.module_utils.tables import (
    REPORT_COLUMNS,
    outcome,
    result_text,
    site_name_error,
    spreadsheet_safe,
)

# The batch window's report: the same header line and columns, so that one reader takes both.
COLUMNS = tuple((column["title"], column["key"]) for column in REPORT_COLUMNS)
NOT_STARTED = outcome("not-started")


def site_group(host, groups):
    """The smallest group that holds the host: its site, since a site group sits inside the others."""
    held = [name for name, members in groups.items()
            if name not in ("all", "ungrouped") and host in members]
    if not held:
        return "ungrouped"
    return min(held, key=lambda name: (len(groups[name]), name))


def _text(value):
    if value is None:
        return ""
    return str(value)


def _address_key(row):
    try:
        return (0, int(ipaddress.IPv4Address(row["address"])), row["address"])
    except ValueError:
        return (1, 0, row["address"])


def _lookup(values, key, fallback=None):
    try:
        return values[key] if key in values else fallback
    except Exception:
        return fallback


def site_reports(hostvars, hosts, groups):
    if not isinstance(hosts, (list, tuple)):
        raise AnsibleFilterError("site_reports needs the list of the play's hosts")
    sites = {}
    for host in hosts:
        values = hostvars[host]
        row = _lookup(values, "update_cameras_row")
        if not isinstance(row, dict):
            row = dict(
                site=_lookup(values, "site") or site_group(host, groups),
                address=_lookup(values, "ansible_host", host),
                hostname=_lookup(values, "camera_hostname", ""),
                series=_lookup(values, "series", ""),
                result=result_text(NOT_STARTED),
                outcome=NOT_STARTED["name"],
            )
        site = _text(row.get("site"))
        problem = site_name_error(site)
        if problem:
            raise AnsibleFilterError("%s (host %s)" % (problem, host))
        sites.setdefault(site, []).append(row)
    reports = {}
    for site, rows in sites.items():
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\r\n", quoting=csv.QUOTE_MINIMAL)
        writer.writerow([title for title, _ in COLUMNS])
        for row in sorted(rows, key=_address_key):
            writer.writerow([spreadsheet_safe(_text(row.get(key))) for _, key in COLUMNS])
        reports[site] = out.getvalue()
    return reports


class FilterModule(object):
    def filters(self):
        return {"site_reports": site_reports, "site_group": site_group, "site_name_error": site_name_error}
