#!/usr/bin/env python3
"""Writes the alarm sound: an 8 kHz, 8-bit, mono PCM WAVE of exactly 2360
sample bytes (about 0.3 s). Two tones, high then low, each with short fades
so the clip starts and ends without a click; played back to back while the
alarm lasts it sounds like a siren.

Usage: gen_sound.py OUTPUT.wav
"""
import math
import struct
import sys

RATE = 8000
SAMPLES = 2360
FADE = 48          # 6 ms ramps at each tone edge
GAP = 40           # 5 ms of silence between the two tones
TONES = (1400.0, 1000.0)
AMPLITUDE = 100.0  # of 127; leaves headroom for the harmonic


def tone(freq, count):
    out = []
    for i in range(count):
        t = i / RATE
        # a touch of third harmonic makes it harsher than a plain sine
        v = math.sin(2 * math.pi * freq * t) + 0.25 * math.sin(2 * math.pi * 3 * freq * t)
        env = min(1.0, i / FADE, (count - 1 - i) / FADE)
        out.append(v / 1.25 * env)
    return out


def samples():
    half = (SAMPLES - GAP) // 2
    data = tone(TONES[0], half) + [0.0] * GAP + tone(TONES[1], SAMPLES - GAP - half)
    assert len(data) == SAMPLES
    # 8-bit PCM is unsigned with silence at 128
    return bytes(max(0, min(255, 128 + int(round(v * AMPLITUDE)))) for v in data)


def wave(pcm):
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE, 1, 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(pcm)) + pcm
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: gen_sound.py OUTPUT.wav\n")
        return 2
    with open(sys.argv[1], "wb") as f:
        f.write(wave(samples()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
