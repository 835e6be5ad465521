#!/usr/bin/python3
"""Publishes one "_orvandella._tcp" instance with python3-zeroconf, a responder independent of
avahi, until SIGTERM. Touches the --ready file once the service is registered. SIGUSR1 changes
the TXT record in place (release version 2.2), announced without withdrawing the service."""

import argparse
import os
import signal
import socket
import threading

from zeroconf import IPVersion, ServiceInfo, Zeroconf

SERVICE_TYPE = "_orvandella._tcp.local."


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--unique-id", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    stop = threading.Event()
    wake = threading.Event()
    update = threading.Event()

    def on_stop(*_):
        stop.set()
        wake.set()

    def on_update(*_):
        update.set()
        wake.set()
    signal.signal(signal.SIGTERM, on_stop)
    signal.signal(signal.SIGINT, on_stop)
    signal.signal(signal.SIGUSR1, on_update)

    def service(release):
        return ServiceInfo(
            SERVICE_TYPE,
            "%s.%s" % (args.name, SERVICE_TYPE),
            addresses=[socket.inet_aton(args.address)],
            port=9,
            properties={
                "class": "Lumenfold",
                "name": "Lumenfold Z2",
                "internal version": "7.3.1",
                "release version": release,
                "unique id": args.unique_id,
            },
            server="%s.local." % args.name.lower().replace(" ", "-"),
        )

    zc = Zeroconf(interfaces=[args.address], ip_version=IPVersion.V4Only)
    info = service("2.1")
    zc.register_service(info)
    with open(args.ready + ".part", "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(args.ready + ".part", args.ready)
    while not stop.is_set():
        wake.wait()
        wake.clear()
        if update.is_set() and not stop.is_set():
            update.clear()
            info = service("2.2")
            zc.update_service(info)
    zc.unregister_service(info)
    zc.close()


if __name__ == "__main__":
    main()
