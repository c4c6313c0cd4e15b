#!/usr/bin/env python3
"""The most intervals open at once. Reads "START END" lines (whole numbers) on standard input,
prints one number. One that ends where another starts is closed first: the two never overlap."""
import sys

events = []
for line in sys.stdin:
    if line.strip():
        start, end = (int(word) for word in line.split())
        events += [(start, 1), (end, -1)]
events.sort()
now = most = 0
for _, step in events:
    now += step
    most = max(most, now)
print(most)
