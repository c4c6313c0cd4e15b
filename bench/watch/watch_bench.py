#!/usr/bin/python3
"""How soon KV-webui-tool -W reports a restarting camera back after it listens again.

Each run: camera-sim on 127.0.0.1 takes the package and restarts (its listener closed, back
never); after a random 1.0 to 2.0 s this script listens on the camera's port again, as the
camera would, so that the camera's return falls anywhere between two of the watch's connects.
The delay is from that listen() to the uploader's "-G" line "back N" on standard error.
A second set lets camera-sim come back by itself (--down 1), at the phase it always has; a
third keeps the camera away only 0.3 to 0.9 s, less than the once-a-second connects of before.

    watch_bench.py CAMERA_SIM UPLOADER [RUNS]

Prints each set's figures; the exit status is 1 when the random set's largest delay is above
0.2 s or its median above 0.1 s, or when a run was never reported back."""

import os
import random
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import time

LIMIT = 30.0  # seconds for any one run
WATCH_BOUND = 8  # the uploader's watch: a camera that was never seen away ends it


def lines_of(process, stream, until, want):
    """Reads `stream` of `process` line by line until a line starting with `want` or the
    bound; returns (its time, the line) or (None, None)."""
    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    buffered = b""
    try:
        while time.monotonic() < until:
            if not selector.select(timeout=max(0.0, until - time.monotonic())):
                continue
            chunk = os.read(stream.fileno(), 4096)
            stamp = time.monotonic()
            if not chunk:
                return None, None
            buffered += chunk
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                if line.decode(errors="replace").startswith(want):
                    return stamp, line.decode(errors="replace")
        return None, None
    finally:
        selector.close()


def one_run(sim, uploader, package, away):
    """away: how long the camera stays away, a range in seconds; None: camera-sim's own 1 s."""
    own_return = away is None
    until = time.monotonic() + LIMIT
    down = ["--down", "1"] if own_return else ["--down", "never"]
    camera = subprocess.Popen(
        [sim, "--listen", "127.0.0.1", "--port", "0", "--user", "admin", "--password", "secret",
         "--restart-after", "0", *down],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    listener = None
    tool = None
    try:
        _, line = lines_of(camera, camera.stdout, until, "camera-sim listening on")
        if line is None:
            raise RuntimeError("camera-sim did not listen")
        port = int(line.rsplit(":", 1)[1])
        tool = subprocess.Popen(
            [uploader, "-p", str(port), "-i", "127.0.0.1", "-m", "VGA", "-f", package, "-u",
             "admin", "-P", "secret", "-G", "-W"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env={**os.environ, "KV_WEBUI_TOOL_WATCH_SECONDS": str(WATCH_BOUND)})
        restarted, _ = lines_of(camera, camera.stdout, until, "camera-sim restarting")
        if restarted is None:
            raise RuntimeError("camera-sim did not restart")
        if own_return:
            listening, _ = lines_of(camera, camera.stdout, until, "camera-sim listening on")
        else:
            time.sleep(random.uniform(*away))
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", port))
            listener.listen(16)
            listening = time.monotonic()
        if listening is None:
            raise RuntimeError("camera-sim did not listen again")
        back, _ = lines_of(tool, tool.stderr, until, "back ")
        status = tool.wait(timeout=max(1.0, until - time.monotonic()))
        if back is None:
            # Such as 248, "did not restart": the absence fell between two connects.
            return None, status
        if status != 0:
            raise RuntimeError(f"KV-webui-tool ended with status {status} after 'back'")
        return back - listening, status
    finally:
        for process in (tool, camera):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if listener is not None:
            listener.close()


def report(name, results):
    """Prints a set's figures; returns (median, max) in ms and the runs never reported back."""
    ms = sorted(delay * 1000 for delay, _ in results if delay is not None)
    missed = [status for delay, status in results if delay is None]
    text = f"{name}: {len(results)} runs"
    if ms:
        p90 = ms[min(len(ms) - 1, int(0.9 * len(ms)))]
        text += (f", back reported after the camera listened again: min {ms[0]:.0f} ms, "
                 f"median {statistics.median(ms):.0f} ms, 90 % {p90:.0f} ms, max {ms[-1]:.0f} ms")
    if missed:
        text += (f"; {len(missed)} never reported back (exit status "
                 f"{', '.join(str(s) for s in sorted(set(missed)))})")
    print(text)
    sys.stdout.flush()
    return (statistics.median(ms) if ms else None, ms[-1] if ms else None), len(missed)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    sim, uploader = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    if not 1 <= runs <= 200:
        print("RUNS: 1 to 200", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as work:
        package = os.path.join(work, "webui.bin")
        with open(package, "wb") as out:
            out.write(os.urandom(64 * 1024))
        (median, largest), missed = report(
            "away 1 to 2 s", [one_run(sim, uploader, package, (1.0, 2.0)) for _ in range(runs)])
        _, missed_own = report("camera-sim's own return (--down 1)",
                               [one_run(sim, uploader, package, None)
                                for _ in range(min(runs, 10))])
        # Shorter than the once-a-second connects of before: seen away, then back.
        _, missed_short = report("away 0.3 to 0.9 s",
                                 [one_run(sim, uploader, package, (0.3, 0.9))
                                  for _ in range(min(runs, 10))])
    met = not (missed or missed_own or missed_short) and largest <= 200 and median <= 100
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
