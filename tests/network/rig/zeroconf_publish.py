#!/usr/bin/python3
"""Publishes one "_orvandella._tcp" instance with python3-zeroconf, a responder independent of
avahi, until SIGTERM. Touches the --ready file once the service is registered."""

import argparse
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
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    zc = Zeroconf(interfaces=[args.address], ip_version=IPVersion.V4Only)
    info = ServiceInfo(
        SERVICE_TYPE,
        "%s.%s" % (args.name, SERVICE_TYPE),
        addresses=[socket.inet_aton(args.address)],
        port=9,
        properties={
            "class": "Lumenfold",
            "name": "Lumenfold Z2",
            "internal version": "7.3.1",
            "release version": "2.1",
            "unique id": args.unique_id,
        },
        server="%s.local." % args.name.lower().replace(" ", "-"),
    )
    zc.register_service(info)
    with open(args.ready, "w") as f:
        f.write("ready\n")
    stop.wait()
    zc.unregister_service(info)
    zc.close()


if __name__ == "__main__":
    main()
