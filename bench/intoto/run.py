#!/usr/bin/env python3
"""sigil sign in-toto cyclonedx of a 100 MB CycloneDX SBOM against the least the same work takes
with standard tools: `jq -cS . | base64 -w0 | openssl dgst -sha256` (sorted compact JSON, its
base64, its digest), both as processes, interleaved, in the same run. Reports the medians, their
ratio (goal at most 1.5) and sigil's peak memory against the SBOM's size (goal under 5 times).

usage: bench/intoto/run.py [rounds] [megabytes]   (build directory: $BUILD_DIR, default
build/release)"""
import base64
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build", "release"))
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
MEGABYTES = int(sys.argv[2]) if len(sys.argv) > 2 else 100
API = "/quillmark/api/v1/"


def write_sbom(path, megabytes):
    rng = random.Random(7)
    with open(path, "w") as f:
        f.write('{"specVersion":"1.5","bomFormat":"CycloneDX","version":1,"components":[')
        written, first = 0, True
        while written < megabytes * 1024 * 1024:
            component = {
                "type": "library", "name": "lib-%d" % rng.randrange(10**9),
                "version": "%d.%d.%d" % (rng.randrange(9), rng.randrange(99), rng.randrange(999)),
                "purl": "pkg:npm/lib-%d@1.0.0" % rng.randrange(10**6),
                "hashes": [{"content": "%064x" % rng.getrandbits(256), "alg": "SHA-256"}],
                "licenses": [{"license": {"id": "MIT"}}], "score": rng.random() * 10,
            }
            text = ("" if first else ",") + json.dumps(component)
            f.write(text)
            written += len(text)
            first = False
        f.write("]}")


def run_timed(argv, env=None, shell=False):
    """Wall time and the peak resident set (KiB) of the process itself."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, env=env, shell=shell, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s failed with %d" % (argv, child.returncode))
    return time.perf_counter() - start, usage.ru_maxrss


def main():
    subprocess.run(["cmake", "--build", BUILD, "--target", "sigil", "keyvera-fake-service"],
                   check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="keyvera-intoto-bench-")
    sbom = os.path.join(work, "bom.cdx.json")
    write_sbom(sbom, MEGABYTES)
    size = os.path.getsize(sbom)
    key = os.path.join(work, "key.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-out", key], check=True)
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    fake_dir = os.path.join(work, "fake")
    os.mkdir(fake_dir)
    fake = subprocess.Popen([os.path.join(BUILD, "tests", "fakes", "keyvera-fake-service"),
                             "--dir", fake_dir])
    try:
        ready = os.path.join(fake_dir, "ready.json")
        while not os.path.exists(ready):
            time.sleep(0.05)
        with open(ready) as f:
            info = json.load(f)

        def answer(body=None, sign=None):
            a = {"status": 200, "body_base64": base64.b64encode((body or "").encode()).decode(),
                 "content_type": "application/json", "headers": [], "delay_ms": 0,
                 "drop": False, "repeat": 0, "hold": False}
            if sign:
                a["sign"] = sign
            return a
        keypair = {"id": "K1", "key_alg": "ECDSA", "public_key": base64.b64encode(der).decode()}
        routes = [
            {"method": "GET", "path": API + "keypairs/K1", "answers": [answer(json.dumps(keypair))]},
            {"method": "POST", "path": API + "keypairs/K1/sign",
             "answers": [answer(sign={"key_pem": open(key).read(), "scheme": "auto",
                                      "digest": "", "id": "sig"})]},
        ]
        request = urllib.request.Request(
            "http://127.0.0.1:%d/routes" % info["control_port"], json.dumps(routes).encode(),
            {"Content-Type": "application/json"})
        urllib.request.urlopen(request).read()
        env = dict(os.environ, HOME=work, QV_HOST="https://127.0.0.1:%d/" % info["port"],
                   QV_CA_FILE=os.path.join(fake_dir, "ca.pem"), QV_API_KEY="bench")
        sigil = [os.path.join(BUILD, "src", "sigil"), "sign", "in-toto", "cyclonedx", sbom, "K1",
                 "--signed-file", os.path.join(work, "signed.json")]
        baseline = "jq -cS . '%s' | base64 -w0 | openssl dgst -sha256" % sbom
        times = {"sigil": [], "baseline": []}
        peak = 0
        run_timed(sigil, env)  # warm-up of both
        run_timed(baseline, shell=True)
        for i in range(ROUNDS):
            order = ["sigil", "baseline"] if i % 2 == 0 else ["baseline", "sigil"]
            for side in order:
                if side == "sigil":
                    elapsed, maxrss = run_timed(sigil, env)
                    peak = max(peak, maxrss)
                else:
                    elapsed, _ = run_timed(baseline, shell=True)
                times[side].append(elapsed)
        s, b = statistics.median(times["sigil"]), statistics.median(times["baseline"])
        print("SBOM %.1f MiB, %d rounds" % (size / 2**20, ROUNDS))
        print("sigil    median %.2f s" % s)
        print("baseline median %.2f s" % b)
        print("ratio %.2f (goal at most 1.5)" % (s / b))
        print("sigil peak memory %.1f MiB = %.2f x the SBOM (goal under 5)"
              % (peak / 1024, peak * 1024 / size))
    finally:
        fake.kill()
        fake.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
