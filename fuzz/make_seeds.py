#!/usr/bin/env python3
"""Writes the notification fuzzer's seeds: valid records of every code, short and unterminated payloads,
and the class registrations worth starting from. The layout is the one NotificationFuzzer.cpp reads."""
import os
import struct
import sys

FSO_CLSID = b"{0D43FE01-F093-11CF-8940-00A0C9054228}"  # never looked up: asked about whatever it says
OTHER_CLSID = b"{EE09B103-97E0-11CF-978F-00A02463E06F}"  # looked up: its registration decides

# Key shape byte: presence in bits 0-1, value kind in bits 2-5, value text in bits 6-7.
ABSENT, PRESENT, DENIED, UPPER = 0, 1, 2, 3
NONE, SZ, SZ_NO_NUL, EXPAND, EXPAND_NO_NUL, DWORD, MULTI, SZ_EMPTY, DWORD_EMPTY, BINARY, LEADING_NUL, \
    REG_NONE, NAMED_ONLY = range(13)
WATCHED, LOWER, SUFFIXED, FREE = range(4)


def key(presence=ABSENT, kind=SZ, text=WATCHED):
    return presence | kind << 2 | text << 6


def record(word, subject=b"S", context=b"C", target=b"T"):
    body = bytearray(591)
    body[16:16 + len(subject)] = subject[:297]
    body[313:313 + len(context)] = context[:13]
    body[326:330] = struct.pack("<I", word)
    body[330:330 + len(target)] = target[:261]
    return bytes(body)


def seed(payload, dw=0, null=False, size=0xFFFF, fill=0, progid=0, clsid=0, answer=0, fail=False,
         change_after=0, pane=0, nest=False, progid_after=0, clsid_after=0, free=b""):
    header = bytes([dw | (0x80 if null else 0)]) + struct.pack("<H", size) + bytes(
        [fill, progid, clsid, answer, (1 if fail else 0) | change_after << 1 | pane << 4 | (0x40 if nest else 0), progid_after,
         clsid_after, len(free)])
    return header + free + payload


def seeds():
    for code in (0, 1, 2, 9, 10, 11, 12, 13, 14, 15, 16, 31, 4095):
        yield f"code-{code}", seed(record(code))
    for access in (0x1000, 0x2000, 0x4000, 0x8000, 0x3000, 0x11000, 0xFFF00000 | 0x4000):
        for code in (13, 14, 15):
            yield f"code-{code}-access-{access:x}", seed(record(code | access))
    yield "check-high-bits", seed(record(0xFFFFF001))
    yield "empty-texts", seed(record(10, b"", b"", b""))
    yield "percent", seed(record(10, b"%s%d%%", b"%s", b"%n"))
    yield "crlf-target", seed(record(13 | 0x1000, target=b"a\r\nb"), pane=2)
    yield "full-fields", seed(record(10, b"s" * 297, b"c" * 13, b"t" * 261))
    yield "unterminated", seed(record(13, b"s" * 297, b"c" * 13, b"t" * 261), size=700, fill=0x41)
    for size in (0, 1, 329, 330, 331, 400, 590, 591, 592, 1023):
        yield f"size-{size}", seed(record(10, b"s" * 297, b"c" * 13, b"t" * 261), size=size, fill=0x7A)
    yield "dwdata-1", seed(record(10), dw=1)
    yield "dwdata-ones", seed(record(11, target=FSO_CLSID), dw=2, progid=key(PRESENT))
    yield "null-data", seed(b"", null=True, size=591)
    yield "null-data-huge", seed(b"", null=True, size=0xFFFE)

    watched = record(11, b"C:\\evil.exe", b"ctx", FSO_CLSID)
    yield "watched-id-as-installed", seed(watched, progid=key(PRESENT), answer=1)
    yield "watched-id-rewritten", seed(watched, progid=key(PRESENT, SZ, SUFFIXED), answer=1)
    yield "watched-id-dword", seed(watched, progid=key(PRESENT, DWORD), answer=1)
    yield "watched-id-lower", seed(record(11, target=FSO_CLSID.lower()), progid=key(PRESENT, SZ, LOWER), answer=1)
    yield "watched-id-nested", seed(watched, answer=1 | 0 << 2, nest=True)

    fso = record(11, b"C:\\evil.exe", b"ctx", OTHER_CLSID)
    for answer, name in ((0, "yes"), (1, "no"), (2, "failed"), (3, "other"), (7, "no-raw")):
        yield f"fso-progid-{name}", seed(fso, progid=key(PRESENT), answer=answer)
    yield "fso-clsid-key", seed(fso, clsid=key(PRESENT), answer=1)
    yield "fso-upper-path", seed(fso, progid=key(UPPER), answer=1)
    yield "fso-expand", seed(fso, progid=key(PRESENT, EXPAND), answer=1)
    yield "fso-no-nul", seed(fso, progid=key(PRESENT, SZ_NO_NUL), answer=1)
    yield "fso-expand-no-nul", seed(fso, progid=key(PRESENT, EXPAND_NO_NUL), answer=1)
    yield "progid-lower", seed(fso, progid=key(PRESENT, SZ, LOWER), answer=1)
    yield "progid-suffixed", seed(fso, progid=key(PRESENT, SZ, SUFFIXED), answer=1)
    yield "progid-dword", seed(fso, progid=key(PRESENT, DWORD), clsid=key(PRESENT))
    yield "progid-multi", seed(fso, progid=key(PRESENT, MULTI))
    yield "progid-binary", seed(fso, progid=key(PRESENT, BINARY))
    yield "progid-reg-none", seed(fso, progid=key(PRESENT, REG_NONE))
    yield "progid-empty-sz", seed(fso, progid=key(PRESENT, SZ_EMPTY), clsid=key(PRESENT), answer=1)
    yield "progid-empty-dword", seed(fso, progid=key(PRESENT, DWORD_EMPTY), clsid=key(PRESENT), answer=1)
    yield "progid-leading-nul", seed(fso, progid=key(PRESENT, LEADING_NUL), clsid=key(PRESENT))
    yield "progid-no-default", seed(fso, progid=key(PRESENT, NONE), clsid=key(PRESENT))
    yield "progid-named-only", seed(fso, progid=key(PRESENT, NAMED_ONLY), clsid=key(PRESENT))
    yield "progid-denied", seed(fso, progid=key(DENIED), clsid=key(PRESENT), answer=1)
    yield "both-denied", seed(fso, progid=key(DENIED), clsid=key(DENIED))
    yield "clsid-dword", seed(fso, clsid=key(PRESENT, DWORD))
    yield "fetch-fails", seed(fso, progid=key(PRESENT), fail=True)
    yield "fetch-fails-empty", seed(fso, progid=key(PRESENT, SZ_EMPTY), fail=True)
    yield "free-text", seed(fso, progid=key(PRESENT, SZ, FREE), free=b"Scripting.FileSystemObject\0tail")
    yield "free-percent", seed(fso, clsid=key(PRESENT, SZ_NO_NUL, FREE), free=b"%s\r\n%s")
    yield "target-is-name", seed(record(11, target=b"Scripting.FileSystemObject"), answer=1)
    yield "target-empty", seed(record(11, target=b""), progid=key(PRESENT), answer=1)
    yield "target-unterminated", seed(record(11, target=b"{" * 261), size=591, progid=key(PRESENT), answer=1)
    yield "target-cut", seed(record(11, target=FSO_CLSID), size=340, progid=key(PRESENT), answer=1)
    # The registration changes between the two lookups, and while a key is open.
    yield "changed-to-dword", seed(fso, progid=key(PRESENT), change_after=1, progid_after=key(PRESENT, DWORD))
    yield "changed-to-fso", seed(fso, progid=key(PRESENT, SZ, LOWER), change_after=2,
                                 progid_after=key(PRESENT), answer=1)
    yield "changed-removed", seed(fso, progid=key(PRESENT), clsid=key(PRESENT), change_after=1,
                                  progid_after=key(ABSENT), clsid_after=key(PRESENT), answer=1)
    yield "changed-denied", seed(fso, progid=key(PRESENT), change_after=1, progid_after=key(DENIED),
                                 clsid_after=key(PRESENT), answer=1)
    # A second object creation arrives while the first prompt is open.
    yield "nested-no-yes", seed(fso, progid=key(PRESENT), answer=1 | 0 << 2, nest=True)
    yield "nested-yes-no", seed(fso, progid=key(PRESENT), answer=0 | 1 << 2, nest=True, pane=2)
    yield "nested-changed", seed(fso, progid=key(PRESENT), answer=1, nest=True, change_after=3,
                                 progid_after=key(PRESENT, DWORD))
    yield "nested-changed-late", seed(fso, progid=key(PRESENT), clsid=key(PRESENT), answer=1 | 1 << 2, nest=True,
                                      change_after=4, progid_after=key(ABSENT), clsid_after=key(PRESENT, SZ, LOWER))
    for pane in range(4):
        yield f"pane-{pane}", seed(record(10), pane=pane)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
