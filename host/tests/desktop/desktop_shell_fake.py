"""A stand-in for the desktop shell on the test's session bus: a notification server, a
status-notifier watcher and a dock listening for badge updates. Each call or signal it receives
is appended to a JSON-lines log.

Run as a process: python3 desktop_shell_fake.py LOG_FILE; it prints "ready" once it owns both
names.
"""

import json
import sys

from gi.repository import Gio, GLib

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    log_path = sys.argv[1]
    items = []
    next_id = [1]

    def log(record):
        with open(log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")

    def on_notifications_call(conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "wendro-tests", "1", "1.2")))
        elif method == "Notify":
            app, _replaces, icon, summary, body, _actions, hints, _timeout = params.unpack()
            log({"kind": "notify", "app": app, "icon": icon, "summary": summary, "body": body,
                 "hints": sorted(hints.keys())})
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
            next_id[0] += 1
        else:
            invocation.return_value(None)

    def on_watcher_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # Items register either a bus name or an object path on their own connection.
            name, obj = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            items.append(f"{name}{obj}")
            log({"kind": "tray-registered", "bus_name": name, "path": obj})
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (f"{name}{obj}",)))
        invocation.return_value(None)

    def on_watcher_get(conn, sender, path, iface, prop):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[prop]

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    notif = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
    watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    bus.register_object("/org/freedesktop/Notifications", notif, on_notifications_call, None, None)
    bus.register_object("/StatusNotifierWatcher", watcher, on_watcher_call, on_watcher_get, None)

    def on_launcher_update(_conn, _sender, _path, _iface, _signal, params):
        app, props = params.unpack()
        log({"kind": "badge", "app": app, "count": props.get("count"),
             "visible": props.get("count-visible")})

    # The dock's side: badge updates are broadcast by the program, not called on us.
    bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                         Gio.DBusSignalFlags.NONE, on_launcher_update)

    owned = set()

    def acquired(_conn, name):
        owned.add(name)
        if len(owned) == 2:
            print("ready", flush=True)

    for name in ("org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher"):
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired,
                                       lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
