#!/usr/bin/python3
"""What a screen reader reads of the program, through AT-SPI (pyatspi, which
Debian ships for its own python3 alone).

  atspi_probe.py dump PID          the program's objects as JSON lines: role,
                                   name, description, and the names of the
                                   objects that label it
  atspi_probe.py watch PID SECONDS the name changes of its status bars, one
                                   JSON line each, for SECONDS
"""
import json
import sys

import pyatspi
from gi.repository import GLib


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for child in node:
        yield from walk(child, depth + 1)


def labelled_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def dump(pid):
    app = application(pid)
    if app is None:
        print(json.dumps({"error": "no such application"}))
        return 1
    for node in walk(app):
        print(json.dumps({"role": node.getRoleName(), "name": node.name, "description": node.description,
                          "labelled_by": labelled_by(node)}, ensure_ascii=False), flush=True)
    return 0


def watch(pid, seconds):
    def changed(event):
        source = event.source
        try:
            if source.get_process_id() != pid or source.getRole() != pyatspi.ROLE_STATUS_BAR:
                return
            print(json.dumps({"event": event.type, "name": source.name}, ensure_ascii=False), flush=True)
        except Exception:  # an object gone meanwhile
            pass

    pyatspi.Registry.registerEventListener(changed, "object:property-change:accessible-name")
    print(json.dumps({"watching": True}), flush=True)
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    command, pid = sys.argv[1], int(sys.argv[2])
    sys.exit(dump(pid) if command == "dump" else watch(pid, float(sys.argv[3])))
