#!/usr/bin/python3
"""Prints, as JSON, the accessible tree that a screen reader reads from the desktop's
accessibility bus for the application with the given process id: one entry per object with its
role, name, description and depth."""
import json
import sys

import pyatspi

LIMIT = 20000


def walk(node, depth, out):
    if node is None or depth > 80 or len(out) >= LIMIT:
        return
    try:
        entry = {
            "role": node.getRoleName(),
            "name": node.name or "",
            "description": node.description or "",
            "depth": depth,
        }
        count = node.childCount
    except Exception:  # an object that went away while being read
        return
    out.append(entry)
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        walk(app, 0, out)
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
