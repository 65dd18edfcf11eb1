#!/usr/bin/env python3
"""Time and memory of `pkgseal sign` against the least that signing must do.

Run by hand, after building pkgseal, the test key provider and the floor program:

    cmake --build --preset release --target pkgseal keyvera_testprovider bench_pkgseal_onepass
    bench/pkgseal/run.py build/release [--runs 7]

For each package (deflated parts; stored parts; both) it runs, interleaved and after one warm-up
round that is not counted, as whole processes:
  sign     pkgseal sign --file COPY --cert-sha1-fp THUMB   (COPY made fresh before each run)
  onepass  bench_pkgseal_onepass PACKAGE   (inflate + CRC-32 + SHA-256 of every entry, one thread)
  cp       cp PACKAGE OUT                  (writing the package once)
  sync     sync OUT                        (flushing that copy to disk, as signing does)
  dgst     openssl dgst -sha256 PACKAGE    (for scale)
and prints the medians, sign / (onepass + cp) (the goal is at most 1.2) and
sign / (onepass + cp + sync), the floor with the flush that a replaced file needs. Every command runs
under /usr/bin/time -v, whose "Maximum resident set size" is that of the program itself; the
peak of pkgseal is shown for each package and for one with the same parts at a quarter of the
size, where it should be about the same (memory grows with the number of parts only).
"""
import argparse
import base64
import hashlib
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

TYPES = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
         'package/2006/content-types"><Default Extension="bin" ContentType="application/'
         'octet-stream"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
         'package.relationships+xml"/></Types>')
RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats'
        '.org/package/2006/relationships"><Relationship Id="R1" Type="http://example.com/main" '
        'Target="/p/part0.bin"/></Relationships>')


def part_bytes(rng, i, size):
    """Half random, half repetitive text: deflate shrinks it to a little over half."""
    half = size // 2
    text = (b"line %d of part %d\n" % (i, i)) * (half // 16 + 1)
    return (rng.randbytes(half) + text)[:size]


def make_package(path, layout, scale, seed):
    """layout: list of (count, size in bytes, compression) groups of parts."""
    rng = random.Random(seed)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml", TYPES, zipfile.ZIP_DEFLATED)
        z.writestr("_rels/.rels", RELS, zipfile.ZIP_DEFLATED)
        n = 0
        for count, size, method in layout:
            for _ in range(count):
                z.writestr(f"p/part{n}.bin", part_bytes(rng, n, size // scale), method,
                           compresslevel=1 if method == zipfile.ZIP_DEFLATED else None)
                n += 1


def wide(text):
    return text.encode("utf-16-le") + b"\0\0"


def bind_certificate(root, work, provider):
    """A fresh RSA-2048 certificate in the current user's MY store, bound to the test provider."""
    key = os.path.join(work, "key.pem")
    cert = os.path.join(work, "cert.der")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                    "-out", key], check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-new", "-x509", "-key", key, "-subj", "/CN=bench", "-days",
                    "2", "-outform", "DER", "-out", cert], check=True, capture_output=True)
    der = open(cert, "rb").read()
    thumb = hashlib.sha1(der).hexdigest()
    info = wide("bench") + wide("Corvane Keyvera KSP") + struct.pack("<IIII", 0, 0, 0, 2)
    store = os.path.join(root, "certstore", "my")
    os.makedirs(store)
    with open(os.path.join(store, thumb + ".entry"), "w") as f:
        f.write("certificate " + base64.b64encode(der).decode() + "\n")
        f.write("property 2 " + base64.b64encode(info).decode() + "\n")
    os.makedirs(os.path.join(root, "machine", "cng"))
    with open(os.path.join(root, "machine", "cng", "providers"), "w") as f:
        f.write(f"Corvane Keyvera KSP\t{provider}\t00010001\n")
    os.makedirs(os.path.join(root, "testprovider"))
    shutil.copy(key, os.path.join(root, "testprovider", "bench".encode().hex() + ".pem"))
    return thumb


def measured(argv, env):
    """Runs one whole process under /usr/bin/time -v: (seconds, its own peak RSS in KiB)."""
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-v"] + argv, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {' '.join(argv)}\n{proc.stderr}")
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr).group(1))
    return seconds, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--pkgseal", help="another pkgseal to measure (an older build)")
    args = parser.parse_args()
    pkgseal = os.path.abspath(args.pkgseal or os.path.join(args.build, "src", "pkgseal"))
    provider = os.path.abspath(os.path.join(args.build, "src", "keyvera_testprovider.so"))
    onepass = os.path.abspath(os.path.join(args.build, "bench", "bench_pkgseal_onepass"))
    for program in (pkgseal, provider, onepass):
        if not os.path.exists(program):
            sys.exit(f"missing {program}: build it first")

    kb = 1024
    packages = {
        "deflated: 2000 parts of 100 KB": [(2000, 100 * kb, zipfile.ZIP_DEFLATED)],
        "stored: 1000 parts of 100 KB": [(1000, 100 * kb, zipfile.ZIP_STORED)],
        "mixed: 1000 deflated + 1000 stored of 100 KB": [(1000, 100 * kb, zipfile.ZIP_DEFLATED),
                                                          (1000, 100 * kb, zipfile.ZIP_STORED)],
    }
    with tempfile.TemporaryDirectory(prefix="pkgseal-bench-") as work:
        root = os.path.join(work, "root")
        os.makedirs(root)
        env = dict(os.environ, KEYVERA_PLATFORM_ROOT=root)
        thumb = bind_certificate(root, work, provider)
        copy = os.path.join(work, "copy.zip")
        out = os.path.join(work, "out.zip")

        def sign(package):
            shutil.copyfile(package, copy)
            result = measured([pkgseal, "sign", "--file", copy, "--cert-sha1-fp", thumb], env)
            os.remove(copy)
            return result

        print(f"{args.runs} runs after one warm-up, medians\n")
        for seed, (name, layout) in enumerate(packages.items()):
            package = os.path.join(work, "package.zip")
            small = os.path.join(work, "small.zip")
            make_package(package, layout, 1, seed)
            make_package(small, layout, 4, seed)
            times = {"sign": [], "onepass": [], "cp": [], "sync": [], "dgst": []}
            peaks = []
            for run in range(args.runs + 1):
                rows = {
                    "sign": sign(package),
                    "onepass": measured([onepass, package], env),
                    "cp": measured(["cp", package, out], env),
                    "sync": measured(["sync", out], env),
                    "dgst": measured(["openssl", "dgst", "-sha256", package], env),
                }
                os.remove(out)
                if run == 0:
                    continue
                for key, (seconds, _) in rows.items():
                    times[key].append(seconds)
                peaks.append(rows["sign"][1])
            small_peak = statistics.median(sign(small)[1] for _ in range(3))
            m = {key: statistics.median(values) for key, values in times.items()}
            print(f"{name}, {os.path.getsize(package) / 1e6:.1f} MB")
            print(f"  sign     {m['sign']:.3f} s")
            print(f"  onepass  {m['onepass']:.3f} s")
            print(f"  cp       {m['cp']:.3f} s")
            print(f"  sync     {m['sync']:.3f} s")
            print(f"  dgst     {m['dgst']:.3f} s")
            floor = m["onepass"] + m["cp"]
            print(f"  sign / (onepass + cp) = {m['sign'] / floor:.2f}   (goal <= 1.2);  "
                  f"sign / (onepass + cp + sync) = {m['sign'] / (floor + m['sync']):.2f};  "
                  f"sign / dgst = {m['sign'] / m['dgst']:.2f}")
            print(f"  peak RSS of pkgseal: {statistics.median(peaks) / 1024:.1f} MiB; "
                  f"{small_peak / 1024:.1f} MiB with the parts at a quarter of their size\n")


if __name__ == "__main__":
    main()
