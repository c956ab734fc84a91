"""The peer of bench/events: Debian's python3-socketio client printing the same events.

Usage: events_client.py ORIGIN TOKEN PATTERN
Subscribes like kavro --events (one subscribe_events per pattern on "connected") and
prints each event's payload as one compact JSON line, flushed, as kavro does.
"""
import json
import sys

import socketio

origin, token, pattern = sys.argv[1:4]
client = socketio.Client()


@client.on("connected")
def on_connected(_data):
    client.emit("subscribe_events", {"subscription": pattern})


@client.on("event")
def on_event(payload):
    sys.stdout.write(json.dumps(payload, separators=(",", ":"), ensure_ascii=False) + "\n")
    sys.stdout.flush()


client.connect(origin, headers={"Authorization": f"Bearer {token}"}, transports=["websocket"],
               socketio_path="ws")
client.wait()
