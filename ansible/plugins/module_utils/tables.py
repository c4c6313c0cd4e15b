# -*- coding: utf-8 -*-
# Copyright (c) 2026 The IPCamera authors
# MIT License (see the collection's galaxy.yml)

"""The C++ side's tables, said once for the collection.

A module cannot include C++, so the outcomes (common/outcome.h), the camera series
(common/camera_series.h), the bounds of an update (common/bounds.h), the uploader's option scan
and the batch report's columns are copied here; the project's ansible.plugins test compares every row and column with the C++ tables.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

# Every outcome of one upload; an exit status of None: no exit has it. The name is stable, for
# scripts; the result is a table's cell and a report's words; the sentence, where there is one,
# the main window's line after the job.
OUTCOMES = (
    dict(name="uploaded", exit_status=0, message="", result="Package uploaded", success=True, sentence=""),
    dict(name="back", exit_status=0, message="", result="Back after %s s", success=True,
         sentence="The camera is back after %s s"),
    dict(name="usage", exit_status=2, message="", result="Missing or wrong parameter", success=False, sentence=""),
    dict(name="connect-failed", exit_status=255, message="\nERROR: Cant connect to Host\n",
         result="Not reachable or connection lost", success=False, sentence=""),
    dict(name="no-answer", exit_status=254, message="\nERROR: No answer from the camera\n",
         result="No answer from the camera", success=False, sentence=""),
    dict(name="refused-by-camera", exit_status=253, message="\nERROR: The camera refused the package\n",
         result="Refused by the camera", success=False, sentence=""),
    dict(name="package-unreadable", exit_status=251, message="\nERROR: Cant open file\n",
         result="Package unreadable", success=False, sentence=""),
    dict(name="package-too-large", exit_status=250, message="\nERROR: File too large\n",
         result="Package too large", success=False, sentence=""),
    dict(name="not-restarted", exit_status=248, message="\nERROR: The camera did not restart\n",
         result="The camera did not restart", success=False, sentence=""),
    dict(name="not-back", exit_status=247, message="\nERROR: The camera did not come back\n",
         result="The camera did not come back", success=False, sentence=""),
    dict(name="wrong-password", exit_status=246, message="\nERROR: Wrong username or password\n",
         result="Wrong user name or password", success=False, sentence=""),
    dict(name="start-failed", exit_status=None, message="", result="The uploader could not be started",
         success=False, sentence=""),
    dict(name="ended-unexpectedly", exit_status=None, message="", result="The uploader ended unexpectedly",
         success=False, sentence=""),
)
# A batch's own, for a camera that the uploader never ran for: the window's and the collection's.
BATCH_OUTCOMES = (
    dict(name="not-reachable", exit_status=None, message="", result="Not reachable", success=False, sentence=""),
    dict(name="not-started", exit_status=None, message="", result="Not started", success=False, sentence=""),
    dict(name="job-refused", exit_status=None, message="", result="Refused before sending", success=False,
         sentence=""),
    dict(name="ended-by-closing", exit_status=None, message="", result="Ended by closing the window",
         success=False, sentence=""),
    dict(name="package-changed", exit_status=None, message="", result="The package changed while it was sent",
         success=False, sentence=""),
    dict(name="ended-by-signal", exit_status=None, message="", result="Ended by a signal", success=False,
         sentence=""),
    dict(name="already-updated", exit_status=None, message="", result="Already updated", success=True,
         sentence=""),
    dict(name="interrupted", exit_status=None, message="",
         result="Interrupted: the window ended during this camera's update", success=False, sentence=""),
)

SERIES = (
    dict(name="VGA", model="VGA", package_type="bin", file_filter="bin(*.bin)", search_name="VGA",
         exchange="broadcast", answer_wait_ms=60000),
    dict(name="HD", model="HD1", package_type="pkg", file_filter="pkg(*.pkg)", search_name="HD1",
         exchange="multicast", answer_wait_ms=10000),
)

# The one TCP connect before an upload, the watch of a camera's restart and its longest setting.
BOUNDS = dict(check_seconds=3, watch_seconds=600, watch_longest_seconds=3600)

# The uploader's option scan: a word of two or more characters after "-" holding one of these
# letters takes the next word as its value; these switches stand alone.
OPTION_LETTERS = "Pfhimpu"
OPTION_SWITCHES = ("-G", "-S", "-W")

# The batch report's columns (update/batchreport.cpp): each title with the row's key.
REPORT_COLUMNS = (
    dict(title="camera address", key="address"),
    dict(title="host name", key="hostname"),
    dict(title="series", key="series"),
    dict(title="package file name", key="package"),
    dict(title="package size in bytes", key="package_bytes"),
    dict(title="package SHA-256", key="package_sha256"),
    dict(title="started", key="started"),
    dict(title="ended", key="ended"),
    dict(title="result", key="result"),
    dict(title="outcome", key="outcome"),
    dict(title="exit status", key="exit_status"),
    dict(title="seconds until back", key="back_after"),
    dict(title="attempt", key="attempt"),
    dict(title="mac", key="mac"),
)

# A field that a spreadsheet would take for a formula gets a "'" first, in every report writer.
REPORT_FORMULA_STARTS = "\t\r+-=@"

# What the tables test compares with the C++ side's tables, by name.
TABLES = dict(
    outcomes=OUTCOMES,
    batch_outcomes=BATCH_OUTCOMES,
    series=SERIES,
    bounds=(BOUNDS,),
    uploader_options=(dict(letters=OPTION_LETTERS, switches=list(OPTION_SWITCHES)),),
    report_columns=tuple(dict(title=c["title"]) for c in REPORT_COLUMNS),
    report_formula_starts=(dict(characters=REPORT_FORMULA_STARTS),),
)

# The outcomes after which the camera holds the whole package, whatever came next: a camera
# that did not restart or come back was changed all the same.
TOOK_PACKAGE = ("uploaded", "back", "not-restarted", "not-back")


def outcome(name):
    for row in OUTCOMES + BATCH_OUTCOMES:
        if row["name"] == name:
            return row
    raise KeyError(name)


def by_exit_status(status):
    """The outcome an exit status names, as the window reads it back: 0 is "uploaded"."""
    for row in OUTCOMES:
        if status is not None and row["exit_status"] == status:
            return row
    return None


def result_text(row, seconds=0):
    return row["result"] % seconds if "%s" in row["result"] else row["result"]


def sentence(row, seconds=0):
    """The main window's line after the job: its sentence, or else its result text."""
    text = row["sentence"] or row["result"]
    return text % seconds if "%s" in text else text


def series(name):
    for row in SERIES:
        if row["name"] == name:
            return row
    raise KeyError(name)


def option_read(value):
    """The option the uploader's scan would take value for ("-h"), or None."""
    if value is None:
        return None
    value = value.strip()
    if len(value) < 2 or not value.startswith("-"):
        return None
    if value in OPTION_SWITCHES:
        return value
    for letter in value[1:]:
        if letter in OPTION_LETTERS:
            return "-" + letter
    return None


# A site's name is its report's file name: letters, digits, ".", "_" and "-", not starting with
# a dot, so that it never leaves the report folder nor hides there.
SITE_NAME_CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"


def spreadsheet_safe(text):
    return "'" + text if text and text[0] in REPORT_FORMULA_STARTS else text


def site_name_error(name):
    """Why name cannot be a site's name, or "" when it can."""
    if not isinstance(name, str) or not name:
        return "a site needs a name"
    if name.startswith("."):
        return "site name '%s' starts with a dot" % name
    bad = [c for c in name if c not in SITE_NAME_CHARACTERS]
    if bad:
        return "site name '%s' holds %r: only letters, digits, '.', '_' and '-' are allowed" % (name, bad[0])
    return ""
