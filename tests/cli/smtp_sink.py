#!/usr/bin/python3
"""A local SMTP server for the alert tests (Debian's aiosmtpd): STARTTLS
required, or TLS from the first byte, with one user. Every mail it takes is
appended to OUT as one JSON line; "ready" on standard output once it listens.

    smtp_sink.py --port P --cert C --key K --mode starttls|tls --user U --password-file F --out OUT
"""
import argparse
import json
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--cert", required=True)
ap.add_argument("--key", required=True)
ap.add_argument("--mode", choices=["starttls", "tls"], required=True)
ap.add_argument("--user", required=True)
ap.add_argument("--password-file", required=True)
ap.add_argument("--out", required=True)
args = ap.parse_args()
with open(args.password_file) as f:
    password = f.readline().rstrip("\n")

ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(args.cert, args.key)
lock = threading.Lock()


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
          and auth_data.password.decode() == password)
    return AuthResult(success=ok, auth_data=auth_data)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        with lock, open(args.out, "a") as f:
            f.write(json.dumps({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                                "data": envelope.content.decode("utf-8", "replace"),
                                # STARTTLS sets session.ssl; implicit TLS is in the transport.
                                "tls": session.ssl is not None
                                or server.transport.get_extra_info("sslcontext") is not None,
                                "user": session.auth_data.login.decode() if session.authenticated else None})
                    + "\n")
        return "250 OK"


kw = dict(hostname="127.0.0.1", port=args.port, authenticator=authenticator, auth_required=True)
if args.mode == "starttls":
    controller = Controller(Handler(), tls_context=ctx, require_starttls=True, auth_require_tls=True, **kw)
else:
    # TLS from the first byte: aiosmtpd does not count that as TLS for AUTH.
    controller = Controller(Handler(), ssl_context=ctx, auth_require_tls=False, **kw)
controller.start()
print("ready", flush=True)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: stop.set())
stop.wait()
controller.stop()
sys.exit(0)
