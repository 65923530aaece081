"""Another X client that holds a key combination: grabs it on the root window, says "grabbed"
on its standard output and keeps the grab until its standard input closes.

    python3 x_grab.py control alt j
"""

import ctypes
import sys

MASKS = {"shift": 1, "control": 4, "alt": 8, "super": 64}


def main():
    *mods, key = sys.argv[1:]
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                           ctypes.c_int, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    code = x.XKeysymToKeycode(display, x.XStringToKeysym(key.encode()))
    mask = 0
    for m in mods:
        mask |= MASKS[m]
    # Only the plain variant: the program grabs every CapsLock/NumLock variant, and the first one
    # it cannot get is enough to refuse.
    x.XGrabKey(display, code, mask, x.XDefaultRootWindow(display), 0, 1, 1)
    x.XSync(display, 0)
    print("grabbed", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
