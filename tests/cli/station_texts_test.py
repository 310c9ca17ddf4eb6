#!/usr/bin/env python3
"""The station's words in two languages: its messages (alerts, serve,
mqtt) in the user's (the locale, LANG=ru_RU.UTF-8 here), an alert's words
for people in the instrument's (a Russian devsim instrument), read back
through a text post's Title header and a mail's Subject as a mail reader
decodes them. Every server listens on 127.0.0.1 only; the SMTP server is
Debian's aiosmtpd, run by /usr/bin/python3.

    python3 tests/cli/station_texts_test.py [-v] [TestCase[.test]...]
"""
import email
import email.header
import email.policy
import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import alerts_test  # noqa: E402
from test_cli import CLI  # noqa: E402


def russian(env):
    """The environment of a Russian user: LANG alone says it."""
    env = dict(env, LANG="ru_RU.UTF-8")
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    return env


def header(value):
    """A header as a reader shows it: encoded-words decoded."""
    return str(email.header.make_header(email.header.decode_header(value)))


class Languages(alerts_test.AlertCase):
    serve = alerts_test.Http.serve
    smtp = alerts_test.Mail.smtp

    def test_the_alert_options_refuse_a_setting_in_the_users_language(self):
        cases = [
            (["--alert-clear-below", "0.1", "--alert-command", "true"],
             "для --alert-clear-below нужен --alert-above",
             "--alert-clear-below needs --alert-above"),
            (["--alert-on-alarm"],
             "тревогам некуда уходить: укажите --alert-command, --alert-webhook, --alert-post или --alert-smtp",
             "an alert needs somewhere to go: --alert-command, --alert-webhook, --alert-post or --alert-smtp"),
            (["--alert-on-alarm", "--alert-webhook", "ftp://user:pw@host/x?k=1"],
             "--alert-webhook: «ftp://host/x» — не адрес http:// или https://",
             '--alert-webhook: "ftp://host/x" is not an http:// or https:// URL'),
            (["--alert-test", "--alert-smtp", "smtp://127.0.0.1:1", "--alert-mail-to", "me@example.org"],
             "для --alert-smtp нужны --alert-mail-from и --alert-mail-to",
             "--alert-smtp needs --alert-mail-from and --alert-mail-to"),
        ]
        english = self.env
        for args, ru, en in cases:
            with self.subTest(args=args):
                self.env = russian(english)
                rc, out, err = self.cli("watch", *args)
                self.assertEqual((rc, err), (2, "dosedesk-cli: " + ru + "\n"))
                # LC_ALL comes before LANG: a Russian LANG under LC_ALL=C.UTF-8 is English.
                self.env = dict(english, LANG="ru_RU.UTF-8")
                rc, out, err = self.cli("watch", *args)
                self.assertEqual((rc, err), (2, "dosedesk-cli: " + en + "\n"))
        self.env = english

    def test_a_test_message_has_no_instrument_and_follows_the_locale(self):
        port = alerts_test.free_port()
        srv = self.serve(port)
        self.env = russian(self.env)
        rc, out, err = self.cli("watch", "--alert-test", "--alert-post", "http://127.0.0.1:%d/t" % port)
        self.assertEqual(rc, 0, err)
        [post] = srv.seen
        self.assertEqual(header(post["headers"]["Title"]), "dosedesk: проверочное сообщение")
        self.assertTrue(post["body"].startswith("dosedesk: проверочное сообщение в "), post["body"])
        # The log names the event as scripts know it, in Russian words around it.
        self.assertRegex(err, r"dosedesk-cli: текст на http://127\.0\.0\.1:%d/t: тревога №1 test \(test\) от "
                              r"\S+ отправлена \(HTTP 200\)\n" % port)

    def test_a_russian_instruments_alert_is_in_russian_whatever_the_locale(self):
        ca = alerts_test.make_ca(self.base, "ca")
        pw = self.secret_file("smtp-pass", "pw-%d" % os.getpid())
        smtp_port, mails = self.smtp("starttls", ca, pw)
        port = alerts_test.free_port()
        srv = self.serve(port)
        sim = self.sim("set S=1 C=0.3 d=0.5 Q=0\n")
        rc, out, err = self.cli("watch", "--every", "1", "--count", "3", "--alert-on-alarm",
                                "--alert-post", "http://127.0.0.1:%d/text" % port,
                                "--alert-webhook", "http://127.0.0.1:%d/hook" % port,
                                "--alert-smtp", "smtp://127.0.0.1:%d" % smtp_port,
                                "--alert-cafile", os.path.join(ca, "ca.pem"), "--alert-smtp-user", "station",
                                "--alert-smtp-password-file", pw, "--alert-mail-from", "station@example.org",
                                "--alert-mail-to", "me@example.org", drive=sim.root, timeout=90)
        self.assertEqual(rc, 0, err)
        subject = "dosedesk 20417: начало тревоги (тревога прибора)"
        text = [r for r in srv.seen if r["path"] == "/text"]
        hook = [json.loads(r["body"]) for r in srv.seen if r["path"] == "/hook"]
        self.assertEqual(len(text), 1, srv.seen)
        self.assertEqual(header(text[0]["headers"]["Title"]), subject)
        self.assertTrue(text[0]["body"].startswith(subject + ": Гамма 0.5 uSv/h, порог 0.3, тревога включена в "),
                        text[0]["body"])
        # The keys for scripts stay as they are; the message is the same text.
        self.assertEqual((hook[0]["event"], hook[0]["reason"], hook[0]["mode"]), ("start", "alarm", "gamma"))
        self.assertEqual(hook[0]["message"], text[0]["body"])
        self.assertIn("via smtp://127.0.0.1:%d: sent (SMTP 250)" % smtp_port, err)
        [mail] = self.records(mails)
        self.assertNotRegex(mail["data"], "[^\r]\n", "every line of a mail ends in CR LF")
        m = email.message_from_bytes(mail["data"].encode(), policy=email.policy.default)
        self.assertEqual(m["Subject"], subject)
        self.assertIn(text[0]["body"], m.get_content())
        # The program's own log is in the user's language, English here.
        self.assertIn("to text post to http://127.0.0.1:%d/text: sent (HTTP 200)" % port, err)
        self.assertIn("alert #1 start (alarm) of ", err)
        self.assert_session_ended(sim)


class Station(alerts_test.AlertCase):
    def test_serve_and_mqtt_refuse_a_setting_in_the_users_language(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        self.addCleanup(busy.close)
        port = busy.getsockname()[1]
        missing = os.path.join(self.base, "missing")
        cases = [
            (["serve", "--listen", "nonsense"], {}, "--listen «nonsense» — не ADDR:PORT"),
            (["serve", "--listen", "127.0.0.1:0", "--log", os.path.join(missing, "{serial}.csv")], {},
             "--log: папки «%s» для файла показаний нет" % missing),
            (["serve", "--listen", "127.0.0.1:%d" % port], {},
             "не удаётся принимать запросы на 127.0.0.1:%d: Address already in use" % port),
            (["mqtt", "--broker", ":1883"], {}, "брокер «:1883» — не HOST и не HOST:PORT"),
            (["mqtt", "--broker", "127.0.0.1", "--topic", "lab/+/bench"], {},
             "--topic: тема для публикации, без подстановочных знаков + и # (см. dosedesk-cli --help)"),
            (["mqtt", "--broker", "127.0.0.1"], {"DOSEDESK_MQTT_PASSWORD": "pw"},
             "для пароля нужно имя пользователя"),
        ]
        english = self.env
        for args, extra, said in cases:
            with self.subTest(args=args):
                self.env = russian(dict(english, **extra))
                rc, out, err = self.cli(*args, timeout=30)
                self.assertEqual((rc, err), (2, "dosedesk-cli: " + said + "\n"))
        self.env = english

    def test_a_russian_users_station_speaks_russian_and_names_the_instrument_in_its_own(self):
        sim = self.sim()
        err_path = os.path.join(self.base, "serve.err")
        with open(err_path, "wb") as err:
            p = subprocess.Popen([CLI, "serve", "--listen", "127.0.0.1:0", "--drive", sim.root],
                                 stdout=subprocess.DEVNULL, stderr=err, env=russian(self.env))
            self.procs.append(p)
            def log():
                with open(err_path, encoding="utf-8") as f:
                    return f.read()
            deadline = time.time() + 20
            while "обслуживаю" not in log() and p.poll() is None and time.time() < deadline:
                time.sleep(0.05)
            p.send_signal(signal.SIGTERM)
            p.wait(20)
        lines = log().splitlines()
        self.assertEqual(p.returncode, 0, lines)
        self.assertRegex(lines[0], r"^dosedesk-cli: принимаю запросы на http://127\.0\.0\.1:[0-9]+/$")
        # The program's words in Russian, the instrument's title in the English it shows.
        self.assertEqual(lines[1], "dosedesk-cli: обслуживаю VTR-61ZE1 , number 20417 , produced 14/11/23 , "
                                   "firmware 3.2 на " + sim.root)
        self.assertEqual(lines[-1], "dosedesk-cli: останавливаюсь")
        self.assert_session_ended(sim)


if __name__ == "__main__":
    unittest.main()
