"""The cloud's side of the protected fields: RSA-512 PKCS#1 v1.5 (its private
key decrypts "pass", "pkey_pass" and uploaded device credentials) and AES-256
in ECB mode under a key derived from the request's session key text."""

import base64
import hashlib

from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def md5_hex(text):
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogateescape")
    return hashlib.md5(text).hexdigest()


class CloudKey:
    def __init__(self):
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=512)

    def modulus_hex(self):
        return "%0128x" % self.key.public_key().public_numbers().n

    def decrypt(self, text):
        """base64 RSA block -> text, or None when it does not decrypt."""
        try:
            block = base64.b64decode(text, validate=True)
            return self.key.decrypt(block, padding.PKCS1v15()).decode("utf-8", "surrogateescape")
        except Exception:
            return None

    def encrypt(self, text):
        block = self.key.public_key().encrypt(text.encode(), padding.PKCS1v15())
        return base64.b64encode(block).decode()


def aes_key(password):
    p = password.encode()
    d1 = hashlib.md5(p).digest()
    d2 = hashlib.md5(d1 + p).digest()
    return d1 + d2


def aes_encrypt(plain, password):
    data = plain.encode()
    data += b"\0" * (16 * (len(data) // 16 + 1) - len(data))
    enc = Cipher(algorithms.AES(aes_key(password)), modes.ECB()).encryptor()
    return base64.b64encode(enc.update(data) + enc.finalize()).decode()


def aes_decrypt(text, password):
    data = base64.b64decode(text)
    dec = Cipher(algorithms.AES(aes_key(password)), modes.ECB()).decryptor()
    return (dec.update(data) + dec.finalize()).rstrip(b"\0").decode()
