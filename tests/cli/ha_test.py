#!/usr/bin/env python3
"""Home Assistant's control of the instrument over MQTT (--allow-control on
mqtt and serve) against a mosquitto broker of the test's own and devsim: the
control entities' discovery, a command on each kind of entity with the exact
command text devsim received and the state that came back, refusals that
send nothing, a command that is never confirmed, an instrument that is down,
without the option, nothing subscribed at all (as the broker's own log has
it), and the broker ACL the README recommends, which lets only Home
Assistant's user command.

    python3 tests/cli/ha_test.py

Every server listens on 127.0.0.1 only.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netwait  # noqa: E402
import readings_test as rt  # noqa: E402
from readings_test import Broker, Failure, Instrument, Watcher, check, eq, path, start_mqtt, stop  # noqa: E402

PREFIX = "dosedesk/20417"
NODE = "dosedesk_20417"
# The mode table's units and threshold clamps, written out again here.
MODES = {"scan": ("1/s", 999999), "gamma": ("uSv/h", 1000), "dose": ("uSv", 999999),
         "alpha": ("1/(min*cm2)", 29999), "beta": ("1/(min*cm2)", 50000)}


def logging_broker(name):
    """A broker whose log (its standard error, in broker.dir/log) names every
    subscription."""
    return Broker(name, extra="log_dest stderr\nlog_type all\n")


def subscriptions(broker):
    """(client id, topic) of every subscription the broker took."""
    out = []
    with open(os.path.join(broker.dir, "log"), encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            # "<time>: <client> <qos> <topic>", logged for each topic subscribed
            if len(parts) == 4 and parts[2] in ("0", "1", "2") and parts[1].startswith("dosedesk-"):
                out.append((parts[1], parts[3]))
    return out


def publish(broker, key, payload, *extra):
    # A broker's ACL drops a publish it does not allow without a word.
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                    "-t", f"{PREFIX}/{key}/set", "-m", payload] + list(extra), check=True, timeout=10)


def sent(inst):
    """The commands devsim received, polls left out."""
    return [c for c in inst.commands() if c != "2"]


def states(w, key):
    return [v for t, v in w.lines() if t == f"{PREFIX}/{key}/state"]


def wait_log(p, text, seconds, log=None):
    log = log or (lambda: rt.stderr_of(p))
    deadline = time.time() + seconds
    while time.time() < deadline:
        if text in log():
            return
        time.sleep(0.1)
    raise Failure(f"{text!r} not in the log within {seconds} s: {log()!r}")


def configs(broker):
    return {t: json.loads(v) for t, v in broker.retained("homeassistant/#").items()}


def test_a_command_on_each_kind_of_entity_is_sent_confirmed_and_echoed():
    broker = logging_broker("control")
    inst = Instrument("control", "--scenario", "quiet")
    p = w = None
    try:
        status = json.loads(rt.run(["--drive", inst.root, "status", "--json"]).stdout)
        w = Watcher(broker, PREFIX + "/#")
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--every", "1", "--allow-control")
        w.wait(lambda l: l == (PREFIX + "/mode/state", "gamma"), 15, "the mode's state")

        # Discovery: a number per mode's threshold from the mode table, the
        # selects, the switch and the button, each on its own topics.
        c = configs(broker)
        for mode, (unit, top) in MODES.items():
            n = c[f"homeassistant/number/{NODE}/{mode}_threshold/config"]
            eq((n["unit_of_measurement"], n["min"], n["max"], n["step"]), (unit, 0, top, 0.01), f"{mode} threshold's range")
        eq(c[f"homeassistant/select/{NODE}/mode/config"]["options"], list(MODES), "the mode's options")
        eq(c[f"homeassistant/select/{NODE}/language/config"]["options"], ["en", "ru"], "the language's options")
        sw = c[f"homeassistant/switch/{NODE}/background/config"]
        eq((sw["payload_on"], sw["payload_off"]), ("ON", "OFF"), "the switch's payloads")
        button = c[f"homeassistant/button/{NODE}/clear_dose/config"]
        eq(button["payload_press"], "PRESS", "the button's payload")
        check("state_topic" not in button, f"a button has no state: {button}")
        controls = {t: v for t, v in c.items() if "command_topic" in v}
        eq(len(controls), 9, f"control entities: {sorted(controls)}")
        for t, v in controls.items():
            key = t.split("/")[3]
            eq(v["command_topic"], f"{PREFIX}/{key}/set", f"{key}'s command topic")
            if key != "clear_dose":
                eq(v["state_topic"], f"{PREFIX}/{key}/state", f"{key}'s state topic")
        eq(sorted(topic for _, topic in subscriptions(broker)),
           sorted(v["command_topic"] for v in controls.values()), "what was subscribed: each command topic by name")

        sample = status["background"]["sample"]
        # (entity, payload, the command devsim must receive, the state after it)
        cases = [("gamma_threshold", "0.5", "C0.50", "0.5"),
                 ("scan_threshold", " 250.25\n", "T250.25", "250.25"),  # not the current mode's
                 ("beta_threshold", "50000", "B50000.00", "50000"),
                 ("mode", "dose", "S2", "dose"),
                 ("mode", "Gamma", "S1", "gamma"),
                 ("background", "ON", "P%.5f" % sample, "ON"),
                 ("background", "OFF", "P0", "OFF"),
                 ("language", "ru", "Q0", "ru"),
                 ("language", "en", "Q1", "en")]
        for key, payload, command, state in cases:
            before = len(sent(inst))
            publish(broker, key, payload)
            w.wait(lambda l: states(w, key)[-1:] == [state] and len(sent(inst)) > before, 15,
                   f"{key} {payload!r} confirmed")
            eq(sent(inst)[before:], [command], f"what {key} {payload!r} sent")
        # The dose reset: the button, and the dose sensor's state after it.
        w.wait(lambda l: json.loads([v for t, v in w.lines() if t == PREFIX + "/state"][-1])["dose"] > 0, 15,
               "some dose to clear")
        publish(broker, "clear_dose", "PRESS")
        wait_log(p, 'command "PRESS" on dosedesk/20417/clear_dose/set: dose cleared, confirmed', 15)
        eq(sent(inst)[-1], "d", "the dose reset")

        # Commands published back to back are taken one at a time, in order.
        before = len(sent(inst))
        for payload in ("scan", "alpha", "beta", "gamma"):
            publish(broker, "mode", payload)
        w.wait(lambda l: len(sent(inst)) >= before + 4, 30, "four mode commands")
        eq(sent(inst)[before:], ["S0", "S3", "S4", "S1"], "mode commands in the order published")
        w.wait(lambda l: states(w, "mode")[-1:] == ["gamma"], 15, "the last mode confirmed")
        err = rt.stderr_of(p)
        eq(err.count(" refused"), 0, f"nothing refused: {err!r}")
        eq(stop(p), 0, "exit code after SIGTERM")
        inst.wait_session_end()
    finally:
        rt.tear_down([p, w], inst, broker)


def test_refused_payloads_send_nothing_and_the_state_says_the_actual_value():
    broker = Broker("refuse")
    inst = never_confirming("refuse")
    p = w = None
    try:
        w = Watcher(broker, PREFIX + "/#")
        publish(broker, "mode", "dose", "-r")
        # Its block never changes: it is stale only after a minute.
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--allow-control", "--stale-after", "60")
        w.wait(lambda l: l == (PREFIX + "/gamma_threshold/state", "0.3"), 15, "the threshold's state")
        # (entity, payload, the reason logged)
        refusals = [("gamma_threshold", "abc", "not a number"),
                    ("gamma_threshold", "", "not a number"),
                    ("gamma_threshold", "nan", "not a number"),
                    ("gamma_threshold", "0x10", "not a number"),
                    ("gamma_threshold", "1" + "0" * 31, "not a number"),  # longer than the field
                    ("gamma_threshold", "1000.01", "out of range (0 to 1000 uSv/h)"),
                    ("scan_threshold", "-1", "out of range (0 to 999999 1/s)"),
                    ("alpha_threshold", "1e9", "out of range (0 to 29999 1/(min*cm2))"),
                    ("mode", "banana", "not one of scan, gamma, dose, alpha, beta"),
                    ("mode", "S2\rd", "not one of"),
                    ("background", "maybe", "not ON or OFF"),
                    ("language", "de", "not one of en, ru"),
                    ("clear_dose", "push it", "not PRESS")]
        # A retained command comes with the subscription, at each connection.
        wait_log(p, f'command "dose" on {PREFIX}/mode/set refused: it is retained', 10)
        publish(broker, "mode", "", "-r")  # the retained command away again
        for key, payload, why in refusals:
            before = len(states(w, key))
            publish(broker, key, payload)
            wait_log(p, f"on {PREFIX}/{key}/set refused: {why}", 10)
            if key != "clear_dose":
                # The entity is told the value the instrument has.
                w.wait(lambda l: len(states(w, key)) > before, 10, f"{key}'s state after {payload!r}")
        eq(sent(inst), [], "commands sent for refused payloads")
        err = rt.stderr_of(p)
        check('"S2\\x0Dd"' in err, f"a control byte is shown escaped: {err!r}")
        eq(states(w, "gamma_threshold")[-1], "0.3", "the threshold after the refusals")

        # Sent, never confirmed: the log says so, and the state is what the
        # instrument reports.
        before = len(states(w, "gamma_threshold"))
        publish(broker, "gamma_threshold", "0.5")
        wait_log(p, "gamma threshold 0.50, not confirmed: no status block reported it within 5 s; "
                    "the instrument reports 0.3", 15)
        eq(sent(inst), ["C0.50"], "the command that was never confirmed")
        w.wait(lambda l: len(states(w, "gamma_threshold")) > before, 10, "the state after it")
        eq(states(w, "gamma_threshold")[before:], ["0.3"], "the state after an unconfirmed command")

        # Each command may hold the instrument for 5 s: eight may wait, more
        # are refused. Ten come at once: the first may be under way already
        # (nine taken) or still waiting with the others (eight).
        for i in range(10):
            publish(broker, "scan_threshold", str(100 + i))
        wait_log(p, f'command "109" on {PREFIX}/scan_threshold/set refused: 8 commands are waiting already', 10)
        full = rt.stderr_of(p).count("commands are waiting already")
        check(full in (1, 2), f"refused when eight wait: {full} of ten")
        w.wait(lambda l: len(sent(inst)) >= 2, 10, "the first of them sent")
        eq(stop(p), 0, "exit code")
        eq(sent(inst)[:2], ["C0.50", "T100.00"], "the commands sent, in order")
    finally:
        rt.tear_down([p, w], inst, broker)


def never_confirming(name):
    """devsim as an instrument that takes no command: the same block
    whatever comes, so a command is sent and never confirmed."""
    block = subprocess.run([rt.DEVSIM, "--check", "--scenario", "quiet", path(name + "-check")],
                           capture_output=True, text=True, check=True).stdout.splitlines()[-1]
    check(block.startswith("A") and block.endswith(",Z") and "C0.3," in block, f"devsim's first block {block!r}")
    scen = path(name + ".scenario")
    with open(scen, "w") as f:
        f.write(f'block "{block}"\n')
    return Instrument(name, "--scenario", scen)


def test_commands_under_way_when_the_instrument_goes_are_said_unconfirmed_or_not_sent():
    broker = Broker("gone")
    inst = never_confirming("gone")
    p = w = None
    try:
        w = Watcher(broker, PREFIX + "/#")
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--allow-control", "--stale-after", "60")
        w.wait(lambda l: l == (PREFIX + "/gamma_threshold/state", "0.3"), 15, "the threshold's state")
        publish(broker, "gamma_threshold", "0.5")
        publish(broker, "scan_threshold", "200")
        check(netwait.wait_for(lambda: sent(inst) == ["C0.50"], 10, 0.05), f"the first command sent: {sent(inst)}")
        # Unplugged while the first waits for its confirmation, the second behind it.
        inst.stop()
        os.remove(os.path.join(inst.root, "DATA.TXT"))
        eq(p.wait(30), 3, "exit code for a lost instrument")
        err = rt.stderr_of(p)
        check(f'command "0.5" on {PREFIX}/gamma_threshold/set: gamma threshold 0.50, not confirmed: the session with '
              "the instrument ended before it answered" in err, f"the command under way: {err!r}")
        check(f'command "200" on {PREFIX}/scan_threshold/set not sent: the session with the instrument ended' in err,
              f"the command that waited: {err!r}")
        eq(sent(inst), ["C0.50"], "what reached the instrument")
    finally:
        rt.tear_down([p, w], broker)


def test_a_command_for_an_instrument_that_is_down_is_refused():
    broker = Broker("down")
    scen = path("down.scenario")
    with open(scen, "w") as f:
        f.write("at 3 freeze on\n")
    inst = Instrument("down", "--scenario", scen)
    p = w = None
    try:
        w = Watcher(broker, PREFIX + "/#")
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--allow-control", "--stale-after", "2")
        w.wait(lambda l: l == (PREFIX + "/availability", "offline"), 20, "offline while frozen")
        publish(broker, "mode", "dose")
        wait_log(p, f'command "dose" on {PREFIX}/mode/set refused: the instrument is down (the instrument on '
                    f'{inst.root} has written no new status block for 2 s)', 10)
        eq(sent(inst), [], "a command for an instrument that is down")
        eq(stop(p), 0, "exit code")
    finally:
        rt.tear_down([p, w], inst, broker)


def test_without_the_option_nothing_is_subscribed_and_the_controls_go_away():
    broker = logging_broker("off")
    inst = Instrument("off", "--scenario", "quiet")
    p = w = None
    try:
        # A run with control leaves its controls in Home Assistant...
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--allow-control")
        first = Watcher(broker, PREFIX + "/mode/state")
        first.wait(lambda l: True, 15, "the mode's state")
        first.stop()
        check(any("command_topic" in v for v in configs(broker).values()), "controls discovered")
        eq(stop(p), 0, "exit code")
        inst.wait_session_end()  # its exit sequence is in devsim's log
        with_control = len(subscriptions(broker))
        before = len(sent(inst))
        check(with_control > 0, "subscriptions with --allow-control")
        # ...a run without removes them, and subscribes to nothing.
        publish(broker, "mode", "dose", "-r")  # retained: what a subscription would get at once
        w = Watcher(broker, PREFIX + "/#")
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--every", "1")
        w.wait(lambda l: l[0] == PREFIX + "/state", 15, "a state")
        publish(broker, "gamma_threshold", "0.5")
        time.sleep(2)
        eq(subscriptions(broker)[with_control:], [], "subscriptions without --allow-control")
        c = configs(broker)
        eq(sorted(t.split("/")[1] for t in c), ["binary_sensor"] + ["sensor"] * 8, f"only the read-only configs: {sorted(c)}")
        for v in c.values():
            eq(v["state_topic"], PREFIX + "/state", "a read-only entity's state topic")
        eq(sent(inst)[before:], [], "commands sent without --allow-control")
        check("command" not in rt.stderr_of(p), f"no command was looked at: {rt.stderr_of(p)!r}")
        eq(stop(p), 0, "exit code")
        publish(broker, "mode", "", "-r")
    finally:
        rt.tear_down([p, w], inst, broker)


def test_serve_takes_commands_with_allow_control_from_its_config_file():
    broker = logging_broker("serve")
    inst = Instrument("serve", "--scenario", "quiet")
    conf = path("serve.toml")
    with open(conf, "w") as f:
        f.write(f'[serve]\ndrive = ["{inst.root}"]\nlisten = "127.0.0.1:0"\nmqtt = "127.0.0.1:{broker.port}"\n'
                f'mqtt-every = 1\nallow-control = true\n')
    w = Watcher(broker, PREFIX + "/#")
    with tempfile.NamedTemporaryFile(dir=rt.WORK, delete=False) as err:  # serve keeps its own copy
        p = rt.started(subprocess.Popen([rt.CLI, "--config", conf, "serve"], stdout=subprocess.DEVNULL, stderr=err))
    p.errfile = err.name
    try:
        w.wait(lambda l: l == (PREFIX + "/mode/state", "gamma"), 20, "the mode's state")
        for key, payload, command, state in (("mode", "dose", "S2", "dose"), ("dose_threshold", "12.5", "D12.50", "12.5")):
            before = len(sent(inst))
            publish(broker, key, payload)
            w.wait(lambda l: states(w, key)[-1:] == [state] and len(sent(inst)) > before, 15, f"{key} confirmed")
            eq(sent(inst)[before:], [command], f"what {key} {payload!r} sent")
        publish(broker, "gamma_threshold", "2000")
        wait_log(p, "refused: out of range (0 to 1000 uSv/h)", 10)
        eq(sent(inst)[-1], "D12.50", "nothing sent for the refused one")
        eq(sorted(topic for _, topic in subscriptions(broker)),
           sorted([f"{PREFIX}/{k}_threshold/set" for k in MODES] +
                  [f"{PREFIX}/{k}/set" for k in ("background", "clear_dose", "language", "mode")]),
           "serve's subscriptions")
        eq(stop(p), 0, "exit code after SIGTERM")
        inst.wait_session_end()
        # Without --mqtt there is nothing to take commands from.
        r = rt.run(["serve", "--drive", inst.root, "--listen", "127.0.0.1:0", "--allow-control"], timeout=20)
        eq(r.returncode, 2, f"--allow-control without --mqtt ({r.stderr!r})")
        check(b"--allow-control" in r.stderr and b"--mqtt" in r.stderr, f"message {r.stderr!r}")
    finally:
        rt.tear_down([p, w], inst, broker)


def readme_acl():
    """The broker ACL the README recommends, as it stands there."""
    text = rt.read_text(os.path.join(rt.ROOT, "README.md"))
    head = text.index("mosquitto's `acl_file`:")
    start = text.index("```\n", head) + 4
    return "\n".join(l.strip() for l in text[start:text.index("```", start)].splitlines()) + "\n"


def test_the_readmes_broker_acl_lets_only_home_assistant_command():
    bdir = path("broker-acl")
    os.makedirs(bdir, exist_ok=True)
    pw, acl = os.path.join(bdir, "passwd"), os.path.join(bdir, "acl")
    for i, user in enumerate(("dosedesk", "homeassistant", "guest")):
        subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if i == 0 else []) + [pw, user, user + "-pw"],
                       check=True, capture_output=True)
    with open(acl, "w") as f:
        f.write(readme_acl())
    for f in (pw, acl):
        os.chmod(f, 0o644)  # the broker drops to its own user
    broker = Broker("acl", extra=f"allow_anonymous false\npassword_file {pw}\nacl_file {acl}\n")
    inst = Instrument("acl", "--scenario", "quiet")
    secret = path("acl-dosedesk.pw")
    with open(secret, "w") as f:
        f.write("dosedesk-pw\n")
    os.chmod(secret, 0o600)
    p = w = None
    try:
        w = Watcher(broker, "#", ["-u", "homeassistant", "-P", "homeassistant-pw"])
        p = start_mqtt(inst, f"127.0.0.1:{broker.port}", "--username", "dosedesk", "--password-file", secret,
                       "--allow-control")
        w.wait(lambda l: l == (PREFIX + "/mode/state", "gamma"), 15, "Home Assistant reads the mode's state")
        w.wait(lambda l: l[0] == f"homeassistant/select/{NODE}/mode/config", 5, "and the discovery")
        publish(broker, "mode", "alpha", "-u", "guest", "-P", "guest-pw")
        publish(broker, "mode", "dose", "-u", "homeassistant", "-P", "homeassistant-pw")
        w.wait(lambda l: states(w, "mode")[-1:] == ["dose"], 15, "Home Assistant's command confirmed")
        time.sleep(1)
        eq(sent(inst), ["S2"], "what reached the instrument: Home Assistant's command only")
        check("alpha" not in rt.stderr_of(p), f"the guest's command never arrived: {rt.stderr_of(p)!r}")
        eq(stop(p), 0, "exit code")
    finally:
        rt.tear_down([p, w], inst, broker)


def main():
    cases = [test_a_command_on_each_kind_of_entity_is_sent_confirmed_and_echoed,
             test_refused_payloads_send_nothing_and_the_state_says_the_actual_value,
             test_a_command_for_an_instrument_that_is_down_is_refused,
             test_commands_under_way_when_the_instrument_goes_are_said_unconfirmed_or_not_sent,
             test_without_the_option_nothing_is_subscribed_and_the_controls_go_away,
             test_serve_takes_commands_with_allow_control_from_its_config_file,
             test_the_readmes_broker_acl_lets_only_home_assistant_command]
    return rt.run_cases(cases, sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
