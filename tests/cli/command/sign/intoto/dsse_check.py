#!/usr/bin/env python3
"""Checks a DSSE envelope outside sigil: builds the PAE from the envelope's payload as DSSE v1
defines it, verifies the first signature with python3-cryptography against a PEM public key
(RSA PKCS#1 v1.5 or ECDSA, SHA-256), and leaves pae.bin and sig.bin for openssl to check too.

usage: dsse_check.py ENVELOPE PUBLIC_KEY_PEM OUT_DIR"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

envelope_path, key_path, out_dir = sys.argv[1:4]
with open(envelope_path, "rb") as f:
    envelope = json.load(f)
payload = base64.b64decode(envelope["payload"], validate=True)
payload_type = envelope["payloadType"].encode()
pae = b"DSSEv1 %d %s %d %s" % (len(payload_type), payload_type, len(payload), payload)
sig = base64.b64decode(envelope["signatures"][0]["sig"], validate=True)
with open(key_path, "rb") as f:
    key = serialization.load_pem_public_key(f.read())
if isinstance(key, rsa.RSAPublicKey):
    key.verify(sig, pae, padding.PKCS1v15(), hashes.SHA256())
elif isinstance(key, ec.EllipticCurvePublicKey):
    key.verify(sig, pae, ec.ECDSA(hashes.SHA256()))
else:
    sys.exit("unexpected key type")
with open(os.path.join(out_dir, "pae.bin"), "wb") as f:
    f.write(pae)
with open(os.path.join(out_dir, "sig.bin"), "wb") as f:
    f.write(sig)
print("python3-cryptography: OK")
