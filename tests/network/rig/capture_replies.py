#!/usr/bin/python3
"""Captures the replies of real responders to the unicast PTR question the shell sends.

Run inside the rig, with a service published on the avahi host:
    netrig.py run -- capture_replies.py OUTDIR
Writes OUTDIR/<responder>-<n>.bin (raw datagrams) and prints their ID, so that the codec's tests
can replay them with that expected ID.
"""

import os
import random
import socket
import struct
import subprocess
import sys
import time

QUESTION = "_orvandella._tcp.local"


def question(ident):
    name = b"".join(bytes([len(p)]) + p.encode("ascii") for p in QUESTION.split(".")) + b"\0"
    return struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0) + name + struct.pack(">HH", 12, 1)


def ask(address, ident):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("0.0.0.0", 0))
    sock.settimeout(2.0)
    sock.sendto(question(ident), (address, 5353))
    try:
        while True:
            data, sender = sock.recvfrom(9000)
            if sender == (address, 5353):
                return data
    except socket.timeout:
        return None
    finally:
        sock.close()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=os.environ["NETRIG_AVAHI_BUS"])
    publisher = subprocess.Popen(
        ["avahi-publish", "-s", "Avahi Unit", "_orvandella._tcp", "9", "class=Lumenfold",
         "name=Lumenfold A1", "internal version=1.0.4", "release version=1.0", "unique id=A-0001"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    publisher.stdout.readline()  # "Established under name ..."
    time.sleep(0.5)
    try:
        for responder, address in (("avahi", os.environ["NETRIG_AVAHI_ADDR"]),
                                   ("zeroconf", os.environ["NETRIG_ZEROCONF_ADDR"])):
            for n in range(3):
                ident = random.randrange(1, 0x10000)
                data = ask(address, ident)
                if data is None:
                    print("%s: no reply" % responder)
                    continue
                path = os.path.join(out, "%s-%d.bin" % (responder, n))
                with open(path, "wb") as f:
                    f.write(data)
                counts = struct.unpack(">HHHHHH", data[:12])
                print("%s id=0x%04x flags=0x%04x qd=%d an=%d ns=%d ar=%d len=%d" %
                      ((path,) + counts + (len(data),)))
    finally:
        publisher.terminate()
        publisher.wait()


if __name__ == "__main__":
    main()
