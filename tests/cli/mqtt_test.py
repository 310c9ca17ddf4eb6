#!/usr/bin/env python3
"""dosedesk-cli mqtt as a home automation system sees it: the state retained
and published at its pace, every discovery template read against the state
it is given (Home Assistant's Jinja, here jinja2), the TLS port, a password
file with its newline, and a broker that refuses the credentials.

    python3 tests/cli/mqtt_test.py

Uses tests/cli/readings_test.py's broker, subscriber and instrument; every
server listens on 127.0.0.1 only.
"""
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netwait  # noqa: E402
import readings_test as rt  # noqa: E402
from readings_test import Broker, Failure, Instrument, Watcher, check, eq, is_state, path, start_mqtt, stop  # noqa: E402

try:
    import jinja2
except ImportError:  # python3-jinja2
    jinja2 = None


class StampedWatcher(Watcher):
    """Each message with the time it arrived (mosquitto_sub -F)."""

    def __init__(self, broker, topic):
        super().__init__(broker, topic, ["-F", "%U %t %p"])

    def stamped(self):
        out = []
        for line in rt.read_text(self.file.name).splitlines():
            t, _, rest = line.partition(" ")
            topic, _, payload = rest.partition(" ")
            out.append((float(t), topic, payload))
        return out

    def lines(self):
        return [(topic, payload) for _, topic, payload in self.stamped()]


def render(template, state):
    return jinja2.Environment().from_string(template).render(value_json=state).strip()


def test_state_retained_at_its_pace_and_discovery_reads_it():
    broker = Broker("pace")
    # The alarm comes and goes: 0.5 above the 0.3 threshold for 4 s, then 0.1.
    scen = path("pace.scenario")
    with open(scen, "w") as f:
        f.write("set S=1 C=0.3 d=0.5 g=12\nevery 8 from 4 set d=0.1\nevery 8 from 8 set d=0.5\n")
    inst = Instrument("pace", "--scenario", scen)
    w = p = None
    try:
        w = StampedWatcher(broker, "#")
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--every", "2")
        w.wait(lambda l: len([x for x in w.lines() if is_state(x)]) >= 6, 30, "six states")
        stamps = [(t, json.loads(payload)) for t, topic, payload in w.stamped() if topic.endswith("/state")]
        gaps = [b - a for (a, _), (b, _) in zip(stamps, stamps[1:])]
        # Every 2 s, give or take a poll (0.7 s) on a busy machine.
        check(all(1.2 <= g <= 3.5 for g in gaps), f"state every 2 s: gaps {['%.2f' % g for g in gaps]}")
        prefix = "dosedesk/20417"
        retained = broker.retained(prefix + "/state")
        check(prefix + "/state" in retained, f"the state is retained: {retained}")
        eq(sorted(json.loads(retained[prefix + "/state"])), sorted(stamps[0][1]), "the retained state's keys")
        alarms = {s["alarm"] for _, s in stamps}
        eq(alarms, {True, False}, "states with and without the alarm")

        configs = {t: json.loads(v) for t, v in broker.retained("homeassistant/#").items()}
        check(configs, "discovery configs")
        if jinja2 is None:
            return "(jinja2 missing: templates not rendered)"
        for _, state in stamps:
            for topic, c in configs.items():
                got = render(c["value_template"], state)
                check(got not in ("", "None") or "_reading/" in topic,
                      f"{topic}: {c['value_template']!r} gives {got!r} for a state with keys {sorted(state)}")
                if topic.endswith("/alarm/config"):
                    want = c["payload_on"] if state["alarm"] else c["payload_off"]
                    eq(got, want, f"alarm sensor for alarm {state['alarm']}")
                elif topic.endswith("/stat_error/config"):
                    eq(float(got), state["statError"], "statistical error sensor")
                elif topic.endswith("/dose/config"):
                    eq(float(got), state["dose"], "dose sensor")
                elif topic.endswith("/measure_time/config"):
                    eq(float(got), state["measureTime"], "measure time sensor")
                elif topic.endswith("/gamma_reading/config"):
                    eq(float(got), state["value"], "gamma reading in gamma mode")
        eq(stop(p), 0, "exit code after SIGTERM")
    finally:
        rt.tear_down([p, w], inst, broker)


def test_password_file_with_its_newline():
    broker = rt.password_broker("nl")
    inst = Instrument("nl")
    try:
        for ending in ("\n", "\r\n", ""):
            right = path("right.pw")
            with open(right, "w", newline="") as f:
                f.write("right-secret" + ending)
            w = Watcher(broker, "#", ["-u", "dosedesk", "-P", "right-secret"])
            p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--username", "dosedesk", "--password-file", right)
            try:
                w.wait(is_state, 10, f"state with the password from a file ending in {ending!r}")
            finally:
                stop(p)
                w.stop()
    finally:
        inst.stop()
        broker.stop()


def test_tls_without_a_port_is_8883():
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", 8883))
    except OSError:
        return "(skipped: 127.0.0.1:8883 is in use here)"
    finally:
        s.close()
    ca_key, ca = rt.make_ca("port-ca")
    key, csr, crt, ext = path("port.key"), path("port.csr"), path("port.pem"), path("port.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    rt.openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr)
    rt.openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
               "-extfile", ext, "-out", crt)
    for f in (key, crt, ca):
        os.chmod(f, 0o644)
    broker = Broker("port", 8883, extra=f"cafile {ca}\ncertfile {crt}\nkeyfile {key}\n")
    inst = Instrument("port")
    w = p = None
    try:
        w = Watcher(broker, "#", ["--cafile", ca])
        p = start_mqtt(inst, "127.0.0.1", "--cafile", ca)
        w.wait(is_state, 15, "state over TLS on the default port")
        eq(stop(p), 0, "exit code")
    finally:
        rt.tear_down([p, w], inst, broker)


def test_refused_credentials_end_the_program():
    """A broker of a few lines that answers every CONNECT with CONNACK 4."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    port = listener.getsockname()[1]
    connects = []

    def serve():
        while True:
            try:
                c, _ = listener.accept()
            except OSError:
                return
            with c:
                c.settimeout(5)
                try:
                    if c.recv(1) == b"\x10":  # CONNECT
                        connects.append(time.time())
                        c.sendall(b"\x20\x02\x00\x04")  # bad user name or password
                        c.recv(1)
                except OSError:
                    pass

    threading.Thread(target=serve, daemon=True).start()
    inst = Instrument("connack")
    p = None
    try:
        pwfile = path("connack.pw")
        with open(pwfile, "w") as f:
            f.write("secret\n")
        p = start_mqtt(inst, f"127.0.0.1:{port}", "--username", "u", "--password-file", pwfile)
        try:
            rc = p.wait(20)
        except subprocess.TimeoutExpired:
            raise Failure(f"still running after 20 s, {len(connects)} connects: {rt.stderr_of(p)!r}")
        eq(rc, 7, f"exit code ({rt.stderr_of(p)!r})")
        eq(len(connects), 1, "connections to a broker that refused the credentials")
        check("secret" not in rt.stderr_of(p), "the password is never printed")
        inst.wait_session_end()
    finally:
        if p and p.poll() is None:
            p.kill()
        listener.close()
        inst.stop()


def test_messages_say_what_happened():
    inst = Instrument("messages")
    broker = Broker("plain-for-tls")
    try:
        for topic in ("a/#", "lab/+/bench", "#", ""):
            r = rt.run(["--drive", inst.root, "mqtt", "--broker", f"127.0.0.1:{broker.port}", "--topic", topic],
                       timeout=20)
            eq(r.returncode, 2, f"exit code for --topic {topic!r} ({r.stderr!r})")
            check(r.stderr.decode().startswith("dosedesk-cli: --topic: a topic to publish under, without the "
                                               "wildcards + and #"), f"message {r.stderr!r}")
        eq(inst.commands(), [], "a refused topic reached the instrument")
        _, ca = rt.make_ca("messages-ca")
        os.chmod(ca, 0o644)
        # TLS against a plain port: the handshake never comes back. The
        # program says so (no certificate was looked at) and tries again.
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--cafile", ca)
        try:
            want = "no TLS handshake from the broker on port %d, a plain MQTT port?" % broker.port
            netwait.wait_for(lambda: want in rt.stderr_of(p), 20, 0.1, proc=p)
            err = rt.stderr_of(p)
            check(want in err and "certificate" not in err, f"message {err!r}")
            eq(stop(p), 0, "exit code after SIGTERM")
        finally:
            if p.poll() is None:
                p.kill()
    finally:
        inst.stop()
        broker.stop()


def cpu_seconds(p):
    """User and system time of p's threads so far."""
    fields = rt.read_text(f"/proc/{p.pid}/stat").rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_a_frozen_instrument_leaves_the_publisher_idle():
    # With the state out and no new block to come, the broker's side has
    # nothing to do until the next poll: it must wait on the socket, not wake
    # at an interval gone by (which spins and leaves the keepalive unsent).
    scen = path("idle.scenario")
    with open(scen, "w") as f:
        f.write("at 2 freeze on\n")
    for name, argv in (("mqtt", ["mqtt", "--broker", "{broker}", "--every", "1"]),
                       ("serve", ["serve", "--listen", "127.0.0.1:0", "--mqtt", "{broker}", "--mqtt-every", "1"])):
        broker = inst = w = p = None
        try:
            broker = Broker("idle-" + name)
            inst = Instrument("idle-" + name, "--scenario", scen)
            started = time.monotonic()
            w = Watcher(broker, "dosedesk/20417/state")
            argv = [a.format(broker=f"127.0.0.1:{broker.port}") for a in argv]
            with open(path(f"idle-{name}.err"), "wb") as err:  # the program keeps its own copy
                p = rt.started(subprocess.Popen([rt.CLI, "--drive", inst.root] + argv,
                                                stdout=subprocess.DEVNULL, stderr=err))
            w.wait(lambda l: True, 15, f"{name}: a state")
            time.sleep(max(0.0, started + 4 - time.monotonic()))  # frozen for 2 s
            t0, c0 = time.monotonic(), cpu_seconds(p)
            time.sleep(3)
            share = (cpu_seconds(p) - c0) / (time.monotonic() - t0)
            check(share < 0.3, f"{name}: {share:.0%} of a core while the instrument is frozen")
            eq(stop(p), 0, f"{name}: exit code after SIGTERM")
        finally:
            rt.tear_down([p, w], inst, broker)


def main():
    cases = [test_state_retained_at_its_pace_and_discovery_reads_it, test_password_file_with_its_newline,
             test_tls_without_a_port_is_8883, test_refused_credentials_end_the_program,
             test_messages_say_what_happened, test_a_frozen_instrument_leaves_the_publisher_idle]
    return rt.run_cases(cases, sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
