#!/usr/bin/python3
"""Reads and presses what a screen reader sees of one running program.

  atspi_driver.py PID tree           every element: depth, role, name, showing (0/1), x, y, w, h; tab-separated
  atspi_driver.py PID press NAME     does the default action of the first showing element named NAME
"""
import sys

import pyatspi


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(node, depth=0):
    yield node, depth
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def extents(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height
    except (NotImplementedError, AttributeError):
        return 0, 0, 0, 0


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def main(argv):
    pid, command = int(argv[1]), argv[2]
    app = application(pid)
    if app is None:
        print("no accessible application with pid %d" % pid, file=sys.stderr)
        return 2
    if command == "tree":
        for node, depth in walk(app):
            x, y, w, h = extents(node)
            print("\t".join([str(depth), node.getRoleName(), clean(node.name), "1" if showing(node) else "0",
                             str(x), str(y), str(w), str(h)]))
        return 0
    if command == "press":
        for node, _ in walk(app):
            if node.name == argv[3] and showing(node):
                try:
                    action = node.queryAction()
                except NotImplementedError:
                    continue
                if action.nActions > 0 and action.doAction(0):
                    return 0
        print("nothing showing to press named %r" % argv[3], file=sys.stderr)
        return 1
    print("unknown command %r" % command, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
