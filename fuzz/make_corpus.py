#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into fuzz/corpus/<target>/.

The seeds are real replies of a unit and its modem, real profiles and real
settings files, laid out in each target's input format (see the comment at
the top of each fuzz_*.cpp). Run it again after changing an input format."""
import json
import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"
# Each target's seeds made here are made anew; a target whose seeds are kept by hand (limits) is left alone.
made = set()


def cp(text):
    return text.encode("cp1251")


def write(target, name, data):
    d = ROOT / target
    if target not in made:
        shutil.rmtree(d, ignore_errors=True)
        made.add(target)
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


def modem(*lines, echo=b""):
    """A modem answer behind the unit's envelope echo."""
    return b"GSMCOMMAND=" + echo + b"".join(b"\r\n" + l + b"\r\n" for l in lines)


OK = modem(b"OK")

# --- scan: mode byte, then the mode's bytes -------------------------------
NINE = b"%d,%d,%d,%d,%d,%d,%d,%d,%d\n"
write("scan", "test-reply", b"\x01" + b"512,1,0,300,700,15,16,1000,10\r\n")
write("scan", "counters", b"\x01" + b"ADD_TEST=3,4")
write("scan", "supply-off", b"\x01" + b"WORKGSM=0")
write("scan", "spaces-and-signs", b"\x01" + b" 1, 2,\t-3 ,4")
write("scan", "pattern-and-reply", b"\x00\x09" + NINE + b"\x1e" + b"2147483647,-2147483648,0\r\n")
write("scan", "overflow", b"\x00\x02" + b"ADD_TEST=%d,%d\x1eADD_TEST=2147483648,1")
write("scan", "round-trip", b"\x02" + struct.pack(">9i", 518, 1, 0, 250, 0, -1, 2**31 - 1, -2**31, 10))
write("scan", "envelope", b"\x03" + struct.pack(">i", 4000) + b'AT+CPIN="0000"')
write("scan", "envelope-at-the-limit", b"\x03" + struct.pack(">i", 100) + b"A" * 109)
write("scan", "modem-answer", b"\x04" + modem(b"+CGREG: 0,1", b"", b"OK", echo=b"AT+CGREG?\r"))
write("scan", "cyrillic", b"\x04" + cp("Ошибка №5 — нет связи") + b"\x98\x00tail")

# --- gsm: step index, flags, lamps, replies cut at 0x1E --------------------
STEPS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13]
FIELDS = [b"0000", b"internet", b"user", b"pass", b"192.0.2.10", b"2225", b"+79001234567", b"GVERSION"]


def gsm(name, button, replies, flags=0, lamps=0):
    write("gsm", name, bytes([STEPS.index(button), flags, lamps]) + b"\x1e".join(replies))


gsm("power-on", 1, [b"WORKGSM=1", b"TOGLEBUTTON", modem(b"OK", echo=b"AT\r")])
gsm("power-on-modem-silent", 1, [b"WORKGSM=0", b"TOGLEBUTTON", b""])
gsm("power-on-no-link", 1, [], flags=0x01)
gsm("power-on-baud-refused", 1, [], flags=1 << 2)
gsm("power-off", 13, [b"WORKGSM=0"], lamps=0xFF, flags=0xC0)
gsm("pin-ready", 2, [OK, modem(b"+CPIN: READY", b"", b"OK")])
gsm("pin-no-sim", 2, [OK, modem(b"+CME ERROR: 10")], lamps=0x06)
gsm("pin-puk", 2, [OK, modem(b"+CPIN: SIM PUK2", b"", b"OK")])
gsm("pin-entry-wrong", 3, [OK, modem(b"+CME ERROR: 16"), OK, modem(b"+CPIN: SIM PIN", b"", b"OK")])
gsm("pin-entry-then-no-link", 3, [OK, OK], flags=0x02)
gsm("setup", 4, [OK] * 19)
gsm("setup-line-8-fails", 4, [OK] * 7 + [modem(b"ERROR")] + [OK] * 11)
gsm("registered-roaming", 5, [modem(b"+CGREG: 0,5", b"", b"OK")])
gsm("registration-report-mode-2", 5, [modem(b'+CGREG: 2,1,"1A2B","00C3D4E5"', b"", b"OK")])
gsm("gprs-attached", 6, [modem(b"+CGATT: 1", b"", b"OK")])
gsm("gprs-context", 7, [OK, OK, modem(b"#SGACT: 10.20.30.40", b"", b"OK", echo=b'AT#SGACT=1,1,"",""\r')])
gsm("gprs-context-fields", 7, [b"\x1f".join(FIELDS), OK, OK, modem(b"#SGACT: 10.0.0.1", b"", b"OK")], flags=0x20)
gsm("server", 8, [modem(b"CONNECT"), OK])
gsm("server-no-carrier", 8, [modem(b"NO CARRIER")])
gsm("server-close", 9, [OK], lamps=0x80)
gsm("call", 10, [OK, OK])
gsm("call-number-typed", 10, [b"\x1f".join(FIELDS), OK, modem(b"NO CARRIER")], flags=0x20)
gsm("sms", 11, [b"GVERSION=KST 1.07"])
gsm("sms-long-reply", 11, [bytes(65 + i % 26 for i in range(200))])
gsm("reply-with-formats", 2, [OK, b"GSMCOMMAND=%s%n%d\r\n" + cp("Ошибка")])

# --- detect: flags, count, devices, then version reads ---------------------


def device(description, serial, status=0):
    return bytes([status, len(description)]) + description + bytes([len(serial)]) + serial


def reads(*replies):
    return b"".join(bytes([len(r)]) + r for r in replies)


VERSION = b"KST 1.07\0\0"
write("detect", "one-unit", b"\x00\x01" + device(b"Kestrelon", b"12345") + reads(VERSION))
write("detect", "quiet-owl-third-attempt", b"\x02\x01" + device(b"QUIET OWL", b"99999") + reads(b"", b"KST", VERSION))
write("detect", "unknown-serial", b"\x00\x01" + device(b"Kestrelon", b"100000"))
write("detect", "serial-with-letters", b"\x00\x01" + device(b"Kestrelon", b"123ab") + reads(b"V1.2.3.4.5"))
write("detect", "behind-another-bridge", b"\x00\x02" + device(b"FT232R USB UART", b"A50285BI") +
      device(b"Kestrelon", b"777") + reads(VERSION))
write("detect", "two-units-auto-start", b"\x02\x02" + device(b"Kestrelon", b"1") + device(b"QUIET OWL", b"2") +
      reads(VERSION, b"KST 2.00\0\0"))
write("detect", "link-refused", b"\x02\x01" + device(b"Kestrelon", b"4321", status=0x04))
write("detect", "link-busy-twice", b"\x00\x02" + device(b"Kestrelon", b"11", status=0x84) +
      device(b"QUIET OWL", b"12", status=0xC4))
write("detect", "same-unit-silent", b"\x10\x01" + device(b"Kestrelon", b"4321") + reads(b"KST"))
write("detect", "count-fails", b"\x01\x01" + device(b"Kestrelon", b"1"))
write("detect", "long-description", b"\x04\x01" + device(b"Kestrelon" + b"x" * 100, b"1" * 70))

# --- profile: JSON -----------------------------------------------------------
readme = {
    "devices": [{
        "description": "Kestrelon", "serial": "12345", "openable": True, "answers": True,
        "failVersionAttempts": 0, "replyDelayMs": 3, "version": "KST 1.07",
        "readings": {"supply": 518, "in1": 1, "in2": 0, "ain1": 250, "ain2": 0, "counter1": 0,
                     "counter2": 0, "counter3": 0, "counter4": 0, "backup": 178, "in34": 10},
        "replies": {"ADD_TEST$": "ADD_TEST=7"},
        "smsAnswers": {"GVERSION": "GVERSION=KST 1.07"},
        "smsDefault": "UNKNOWN COMMAND",
        "modem": {"simInserted": True, "pin": "0000", "pukLocked": False, "registration": 1,
                  "gprsAttached": True, "apn": "", "activationFails": False, "address": "10.20.30.40",
                  "serverReachable": True, "dialFails": False,
                  "answers": {"AT+CGREG?": "\r\n+CGREG: 0,5\r\n\r\nOK\r\n"}},
    }]
}
write("profile", "readme", json.dumps(readme, indent=2, ensure_ascii=False).encode())
write("profile", "built-in", b'{"devices": [{}]}')
write("profile", "no-sim-roaming", json.dumps({"devices": [
    {"serial": "4321", "modem": {"simInserted": False, "registration": 5}},
    {"description": "QUIET OWL", "serial": "99999", "openable": False}]}).encode())
write("profile", "silent-unit", b'{"devices": [{"answers": false, "failVersionAttempts": 3}]}')
write("profile", "russian-sms", json.dumps({"devices": [{
    "smsAnswers": {"ВЕРСИЯ": "Версия 1.07"}, "smsDefault": "НЕИЗВЕСТНАЯ КОМАНДА",
    "replies": {"WORKGSM=1;$": "WORKGSM=1\u0000junk"}}]}, ensure_ascii=False).encode())
write("profile", "broken", b'{\n  "devices": [\n    {,}\n  ]\n}')
write("profile", "out-of-range", b'{"devices": [{"modem": {"registration": 9}, "replyDelayMs": 1e3}]}')
# Written as text: JSON objects of Python cannot hold a key twice or half a
# surrogate pair.
write("profile", "duplicate-key",
      rb'{"devices": [{"modem": {"answers": {"AT": "\r\nOK\r\n", "AT": "\r\nERROR\r\n"}}}]}')
write("profile", "lone-surrogate", rb'{"devices": [{"serial": "12\ud800", "version": "\ud83d\ude00"}]}')
write("profile", "unknown-key", b'{"devices": [{"serail": "777", "readings": [1, 2, 3], "modem": 5}], "device": []}')
write("profile", "station-bench", json.dumps({"devices": [
    {"serial": "12345"},
    {"serial": "12346", "readings": {"supply": 300}, "plugged": [{"in": 3, "out": 45}, {"in": 50}]},
    {"serial": "12347", "plugged": [{"in": 6, "out": 15.25}, {"in": 60}]}]}).encode())
write("profile", "schedule-overlap", b'{"devices": [{"plugged": [{"in": 0, "out": 10}, {"in": 5}]}]}')
write("profile", "long-reply", json.dumps({"devices": [{"replyDelayMs": 0, "replies": {
    "LONG$": "x" * 4000, "ADD_TEST$": "ADD_TEST=1,2"}}]}).encode())

# --- settings: the file's bytes ----------------------------------------------
write("settings", "ticked", b"[CONFIG]\nAutoStart=1\n")
write("settings", "unticked-crlf", b"[CONFIG]\r\nAutoStart=0\r\n")
write("settings", "hexadecimal", b"[CONFIG]\nAutoStart=0x10\n")
write("settings", "negative", b"[CONFIG]\nAutoStart = -1\n")
write("settings", "word", b"[CONFIG]\nAutoStart=yes\n")
write("settings", "empty-value", b"[CONFIG]\nAutoStart=\n")
write("settings", "other-sections", b"[General]\nx=1\n\n[CONFIG]\nOther=2\nAutoStart=1\n\n[Last]\ny=\"a,b\"\n")
write("settings", "comment-in-cp1251", b"; " + cp("Настройки") + b"\n[CONFIG]\nAutoStart=1\n")
write("settings", "empty", b"")

if __name__ == "__main__":
    print("seeds in", ROOT)

# --- report: a record's lines, as --report reads a file ----------------------
# Real records, short ones made short (run end kept, numbered on) so that each run is quick.
RECORDS = pathlib.Path(__file__).resolve().parent.parent / "tests" / "records"


def short(name, keep):
    """The first `keep` lines of a record, its open steps ended, then its run end."""
    lines = (RECORDS / (name + ".jsonl")).read_bytes().rstrip(b"\n").split(b"\n")
    out = lines[:keep]
    steps = []
    for line in out:
        step = json.loads(line).get("testStepArtifact", {})
        if "testStepStart" in step:
            steps.append(step["testStepId"])
        if "testStepEnd" in step:
            steps.remove(step["testStepId"])
    last = json.loads(out[-1])
    for number, step in enumerate(steps + [None], start=keep):
        if step is None:
            artifact = json.loads(lines[-1])
        else:
            artifact = {"testStepArtifact": {"testStepId": step, "testStepEnd": {"status": "COMPLETE"}}}
        artifact["sequenceNumber"] = number
        artifact["timestamp"] = last["timestamp"] if step is not None else artifact["timestamp"]
        out.append(json.dumps(artifact, ensure_ascii=False, separators=(",", ":")).encode())
    return out


def thin(lines, series_per_step=2, elements=2, logs=1):
    """Every kind of artifact a record has, fewer of each: in each step its first series with their first samples,
    its first log lines; renumbered. A seed stays under the target's input cap whole, run end and all."""
    out, kept_series, kept_logs, samples = [], {}, {}, {}
    for line in lines:
        o = json.loads(line)
        step = o.get("testStepArtifact", {})
        sid = step.get("testStepId")
        series = (step.get("measurementSeriesStart") or step.get("measurementSeriesEnd")
                  or step.get("measurementSeriesElement") or {}).get("measurementSeriesId")
        if "measurementSeriesStart" in step:
            if kept_series.get(sid, 0) >= series_per_step:
                continue
            kept_series[sid] = kept_series.get(sid, 0) + 1
            samples[series] = 0
        elif series is not None:
            if series not in samples:
                continue
            if "measurementSeriesElement" in step:
                if samples[series] >= elements:
                    continue
                samples[series] += 1
                step["measurementSeriesElement"]["index"] = samples[series] - 1
            else:
                step["measurementSeriesEnd"]["totalCount"] = samples[series]
        if "log" in step:
            if kept_logs.get(sid, 0) >= logs:
                continue
            kept_logs[sid] = kept_logs.get(sid, 0) + 1
        o["sequenceNumber"] = len(out)
        out.append(json.dumps(o, ensure_ascii=False, separators=(",", ":")).encode())
    return out


def record(name):
    return (RECORDS / (name + ".jsonl")).read_bytes().rstrip(b"\n").split(b"\n")


check = thin(short("check-pass", 40))
write("report", "check-short", b"\n".join(check) + b"\n")
write("report", "bench-short", b"\n".join(thin(short("bench", 60))) + b"\n")
for name in ("check-fail", "check-lost"):
    write("report", name, b"\n".join(thin(record(name))) + b"\n")
half = len(check) // 2
write("report", "cut-mid-line", b"\n".join(check[:half]) + b"\n" + check[half][:45])
write("report", "garbage-line", b"\n".join(check[:half] + [b"\x00\xff garbage {"] + check[half:]) + b"\n")
lost = thin(record("check-lost"))
write("report", "two-run-ends", b"\n".join(lost) + b"\n"
      + b'{"sequenceNumber":%d,"timestamp":"2026-12-13T09:20:00.000Z","testRunArtifact":' % len(lost)
      + b'{"testRunEnd":{"status":"COMPLETE","result":"PASS"}}}\n')
write("report", "absurd-times", b"\n".join(
    l.replace(b'"timestamp":"2026-12-13T09:14:05', b'"timestamp":"9999-12-31T23:59:59') for l in check) + b"\n")
write("report", "markup", b"\n".join(
    l.replace("PIN код введен или отключен".encode(), b"<img src=x onerror=alert(1)></pre><script>") for l in check)
      + b"\n")
