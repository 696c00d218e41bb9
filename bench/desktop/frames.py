#!/usr/bin/env python3
"""Counts the frames of one window that reach the X server, as a user's eye would see them.

Usage: frames.py WINDOW_ID SECONDS
       frames.py WINDOW_ID close     (asks the window to close, as its close button does)
Listens to the server's damage reports for the window (what the program's drawing requests
changed of it) and prints the frames per second over that time: the requests of one repaint
arrive together, so reports more than 4 ms apart are counted as two frames. Prints also the
longest time without a frame.
"""
import ctypes
import select
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
damage = ctypes.CDLL("libXdamage.so.1")


class Rectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class DamageNotify(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
        ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int),
        ("timestamp", ctypes.c_ulong), ("area", Rectangle), ("geometry", Rectangle),
    ]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", DamageNotify), ("pad", ctypes.c_long * 24)]


REPORT_RAW_RECTANGLES = 0
GAP_MS = 4


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


CLIENT_MESSAGE = 33


def close(display, window):
    x11.XInternAtom.restype = ctypes.c_ulong
    message = ClientMessage()
    message.type = CLIENT_MESSAGE
    message.window = window
    message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    message.format = 32
    message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, ctypes.c_ulong(window), 0, 0, ctypes.byref(message))
    x11.XFlush(display)


def main():
    window = int(sys.argv[1], 0)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = ctypes.c_void_p(x11.XOpenDisplay(None))
    if not display:
        sys.exit("no display")
    if sys.argv[2] == "close":
        close(display, window)
        return
    seconds = float(sys.argv[2])
    event_base, error_base = ctypes.c_int(), ctypes.c_int()
    if not damage.XDamageQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
        sys.exit("the server has no damage extension")
    damage.XDamageCreate.restype = ctypes.c_ulong
    damage.XDamageCreate(display, ctypes.c_ulong(window), REPORT_RAW_RECTANGLES)
    x11.XFlush(display)
    fd = x11.XConnectionNumber(display)
    event = Event()
    frames = 0
    last = None
    longest_gap = 0
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        if not x11.XPending(display):
            select.select([fd], [], [], left)
            continue
        x11.XNextEvent(display, ctypes.byref(event))
        if event.type != event_base.value:
            continue
        stamp = event.damage.timestamp
        if last is None or stamp - last > GAP_MS:
            frames += 1
            if last is not None:
                longest_gap = max(longest_gap, stamp - last)
        last = stamp
    print(f"frames: {frames / seconds:.1f} a second reached the window over {seconds:.0f} s"
          f" (longest time without one {longest_gap} ms)")


main()
