#!/usr/bin/python3
"""Publishes --count "_orvandella._tcp" instances with python3-zeroconf from one process (for the
network discovery benchmark), until SIGTERM. Writes its process id to --ready once every service
is registered. SIGUSR1 changes every TXT record in place (the release version counts up), each
change announced without withdrawing the service."""

import argparse
import asyncio
import os
import signal
import socket

from zeroconf import IPVersion
from zeroconf.asyncio import AsyncZeroconf

SERVICE_TYPE = "_orvandella._tcp.local."


def service(address, index, release):
    from zeroconf import ServiceInfo
    name = "Bench Unit %03d" % index
    return ServiceInfo(
        SERVICE_TYPE, "%s.%s" % (name, SERVICE_TYPE),
        addresses=[socket.inet_aton(address)], port=9,
        properties={"class": "Lumenfold", "name": "Lumenfold B%d" % index, "internal version": "1.0",
                    "release version": "1.%d" % release, "unique id": "B-%04d" % index},
        server="bench-unit-%03d.local." % index)


async def all_of(calls):
    # Every call's checks run side by side, then every broadcast it started.
    await asyncio.gather(*await asyncio.gather(*calls))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    update = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    loop.add_signal_handler(signal.SIGUSR1, update.set)

    zc = AsyncZeroconf(interfaces=[args.address], ip_version=IPVersion.V4Only)
    release = 0
    infos = [service(args.address, i, release) for i in range(args.count)]
    await all_of([zc.async_register_service(info) for info in infos])
    with open(args.ready + ".part", "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(args.ready + ".part", args.ready)
    while not stop.is_set():
        waiter = asyncio.ensure_future(update.wait())
        stopper = asyncio.ensure_future(stop.wait())
        await asyncio.wait([waiter, stopper], return_when=asyncio.FIRST_COMPLETED)
        waiter.cancel()
        stopper.cancel()
        if update.is_set() and not stop.is_set():
            update.clear()
            release += 1
            infos = [service(args.address, i, release) for i in range(args.count)]
            await all_of([zc.async_update_service(info) for info in infos])
    await all_of([zc.async_unregister_service(info) for info in infos])
    await zc.async_close()


if __name__ == "__main__":
    asyncio.run(main())
