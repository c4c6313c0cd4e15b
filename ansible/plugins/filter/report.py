# -*- coding: utf-8 -*-
# Copyright (c) 2026 The IPCamera authors
# MIT License (see the collection's galaxy.yml)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

# Filters of the role update_cameras:
#   hostvars | tarnwick.ipcamera.site_reports(ansible_play_hosts_all, groups, previous)
#     one RFC 4180 CSV text (header line, CR LF line ends) per site, from the fact
#     update_cameras_row of each camera; a camera without one yet is "Not started". Every row
#     of previous[site] (the report already there) stays; this run's row is its camera's next attempt.
#   slurp_results | tarnwick.ipcamera.previous_reports
#     {site: text} of the reports read back with ansible.builtin.slurp (a loop over the sites).
#   stat | tarnwick.ipcamera.report_file_error(path)
#     why the report cannot take the place of what stat (follow: false) found there, or "".
#   inventory_hostname | tarnwick.ipcamera.site_group(groups)
#     the host's site: the smallest group that holds it.
#   site | tarnwick.ipcamera.site_name_error
#     why the name cannot be a site's (its report's file name), or "".

import base64
import binascii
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
    # As written, so that a kept row's "'-3" and this run's "-3" sort as one camera.
    address = spreadsheet_safe(_text(row.get("address")))
    try:
        return (0, int(ipaddress.IPv4Address(address)), address)
    except ValueError:
        return (1, 0, address)


def _lookup(values, key, fallback=None):
    try:
        return values[key] if key in values else fallback
    except Exception:
        return fallback


def read_report(text, path):
    """The rows of a report this role wrote, by the report's keys, as they stand in the file.

    Columns are taken by their titles, so that a report with fewer or other columns reads too.
    """
    try:
        table = list(csv.reader(io.StringIO(text, newline="")))
    except csv.Error as error:
        raise AnsibleFilterError("The report %s cannot be read back (%s): move it away to start a new one"
                                 % (path, error))
    titles = dict(COLUMNS)
    if not table or "camera address" not in table[0]:
        raise AnsibleFilterError("The report %s cannot be read back: its first line is not a report's header; "
                                 "move it away to start a new one" % path)
    keys = [titles.get(title) for title in table[0]]
    rows = []
    for fields in table[1:]:
        if not any(fields):
            continue
        rows.append({key: value for key, value in zip(keys, fields) if key})
    return rows


def _not_started(host, values, groups):
    return dict(
        site=_lookup(values, "site") or site_group(host, groups),
        address=_lookup(values, "ansible_host", host),
        # Without a host name from the search, the camera's name in the inventory.
        hostname=_lookup(values, "camera_hostname", "") or host,
        series=_lookup(values, "series", ""),
        result=result_text(NOT_STARTED),
        outcome=NOT_STARTED["name"],
    )


def _is_not_started(row):
    # An earlier batch's "Not started" is no attempt: the camera's own row takes its place.
    return _text(row.get("outcome")) == NOT_STARTED["name"] or (
        not row.get("outcome") and _text(row.get("result")) == result_text(NOT_STARTED))


def _attempt_number(row):
    # A row written before attempts were counted is its camera's first.
    text = _text(row.get("attempt"))
    return int(text) if text.isdigit() and int(text) > 0 else 1


def merge_rows(kept, touched, waiting):
    """One site's rows: every row of the earlier report (kept), this run's row (touched) of each
    camera as its next attempt, and "Not started" (waiting) for a camera of the run that has no row.

    Kept rows are as the report wrote them, so this run's are compared in their written form: a
    kept row's "'" does not hide its camera, and a row that a serial play's earlier batch already
    wrote is the same attempt, not another one.
    """
    def written(row):
        return {key: spreadsheet_safe(_text(row.get(key))) for _, key in COLUMNS if key != "attempt"}

    # A camera of the run that the role says was not started made no attempt either.
    waiting = [row for row in touched if _is_not_started(row)] + list(waiting)
    touched = [row for row in touched if not _is_not_started(row)]
    ran = {written(row)["address"] for row in touched}
    rows = [row for row in kept if not (_is_not_started(row) and _text(row.get("address")) in ran)]
    highest = {}
    for row in rows:
        if not _is_not_started(row):
            address = _text(row.get("address"))
            highest[address] = max(highest.get(address, 0), _attempt_number(row))
    had = [{key: _text(row.get(key)) for _, key in COLUMNS if key != "attempt"} for row in rows]
    for row in touched:
        fields = written(row)
        if fields in had:
            continue
        number = highest.get(fields["address"], 0) + 1
        highest[fields["address"]] = number
        rows.append(dict(row, attempt=number))
    known = {_text(row.get("address")) for row in rows}
    return rows + [row for row in waiting if written(row)["address"] not in known]


def _csv(rows):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n", quoting=csv.QUOTE_MINIMAL)
    writer.writerow([title for title, _ in COLUMNS])
    # The "'" of a field read back is no formula start, so a kept row is written as it was read.
    for row in sorted(rows, key=lambda row: (_address_key(row), _attempt_number(row))):
        writer.writerow([spreadsheet_safe(_text(row.get(key))) for _, key in COLUMNS])
    return out.getvalue()


def site_reports(hostvars, hosts, groups, previous=None):
    if not isinstance(hosts, (list, tuple)):
        raise AnsibleFilterError("site_reports needs the list of the play's hosts")
    previous = previous or {}
    if not isinstance(previous, dict):
        raise AnsibleFilterError("site_reports takes the reports already there as a dictionary by site")
    touched = {}
    waiting = {}
    for host in hosts:
        values = hostvars[host]
        row = _lookup(values, "update_cameras_row")
        into = touched
        if not isinstance(row, dict):
            row, into = _not_started(host, values, groups), waiting
        site = _text(row.get("site"))
        problem = site_name_error(site)
        if problem:
            raise AnsibleFilterError("%s (host %s)" % (problem, host))
        into.setdefault(site, []).append(row)
        touched.setdefault(site, [])
    reports = {}
    for site in touched:
        kept = read_report(previous[site], "%s.csv" % site) if site in previous else []
        reports[site] = _csv(merge_rows(kept, touched[site], waiting.get(site, [])))
    return reports


def previous_reports(results):
    """{site: text} from a slurp loop over the site names; a skipped item had no report."""
    reports = {}
    for result in results or []:
        if not isinstance(result, dict) or "content" not in result:
            continue
        path = result.get("source", "%s.csv" % result.get("item"))
        try:
            text = base64.b64decode(result["content"], validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError, ValueError) as error:
            raise AnsibleFilterError("The report %s cannot be read back (%s): move it away to start a new one"
                                     % (path, error))
        # Read here too, so that a file that is no report is named by its whole path.
        read_report(text, path)
        reports[result["item"]] = text
    return reports


def report_file_error(stat, path):
    """Why the report cannot be written to path, from its stat (follow: false), or "" when it can."""
    stat = stat or {}
    if not stat.get("exists"):
        return ""
    head = "The report was not saved to %s: " % path
    if stat.get("islnk"):
        return head + "it is a symbolic link, and a report never follows one. Choose another report_dir or site."
    if not stat.get("isreg"):
        return head + "it is not a regular file."
    return ""


class FilterModule(object):
    def filters(self):
        return {
            "site_reports": site_reports,
            "site_group": site_group,
            "site_name_error": site_name_error,
            "previous_reports": previous_reports,
            "report_file_error": report_file_error,
        }
