#!/usr/bin/python3
"""Prints the page's accessibility tree as WebKitGTK puts it on the accessibility bus, one JSON record
per node ({role, name, description, focused, value, text}), for tests/shell/accessibility.test.mjs.

    atspi_tree.py <accessibility bus address>

Exits 3 while the web process has no tree on the bus yet, 4 when the tree changed under the walk."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ACCESSIBLE = "org.a11y.atspi.Accessible"
VALUE = "org.a11y.atspi.Value"
# AT-SPI's role numbers (atspi-constants.h) of the roles the test looks for.
# The state bit of the element with the keyboard's focus.
FOCUSED = 12
ROLES = {16: "dialog", 39: "grouping", 43: "push button", 51: "slider", 62: "toggle button", 95: "document web"}

bus = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def call(name, path, iface, method, args=None):
    return bus.call_sync(name, path, iface, method, args, None, Gio.DBusCallFlags.NONE, 5000, None).unpack()


def prop(name, path, iface, key):
    try:
        return call(name, path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (iface, key)))[0]
    except GLib.Error:
        return None


names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]
web = next((n for n in names if "WebProcess" in n), None)
if web is None:
    sys.exit(3)
xml = call(web, "/org/a11y/webkit/accessible", "org.freedesktop.DBus.Introspectable", "Introspect")[0]
nodes = Gio.DBusNodeInfo.new_for_xml(xml).nodes
if not nodes:
    sys.exit(3)

found = []


def walk(path, depth):
    role = call(web, path, ACCESSIBLE, "GetRole")[0]
    node = {
        "role": ROLES.get(role, "other"),
        "name": prop(web, path, ACCESSIBLE, "Name") or "",
        "description": prop(web, path, ACCESSIBLE, "Description") or "",
        "focused": bool(call(web, path, ACCESSIBLE, "GetState")[0][0] & (1 << FOCUSED)),
    }
    if node["role"] == "slider":
        node["value"] = prop(web, path, VALUE, "CurrentValue")
        # WebKit gives aria-valuetext as an object attribute, not as the Value interface's Text.
        node["text"] = call(web, path, ACCESSIBLE, "GetAttributes")[0].get("valuetext", "")
    found.append(node)
    if depth < 40:
        for _, child in call(web, path, ACCESSIBLE, "GetChildren")[0]:
            walk(child, depth + 1)


try:
    walk("/org/a11y/webkit/accessible/" + nodes[0].path, 0)
except GLib.Error:
    sys.exit(4)
print(json.dumps(found))
