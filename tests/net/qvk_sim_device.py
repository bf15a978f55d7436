#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Simulated QVK device for network tests.

Run it only inside a network namespace made for testing (tests/net/testnet.py
does that); it answers broadcasts and streams UDP to whoever asks.

What it speaks:
  * discovery: UDP 4029; the exact payload `Ciao Mac ist hier` is answered
    with `QVK: "<serial>"` sent to the asker's IP at UDP 4028;
  * HTTP/1.1 on --http-port, one request per connection:
      /dinfo   device info (>= 200 characters, `SNR: "<serial>"` marker)
      /info    `"port": NNNNN,` = the UDP state-stream port; the asker
               becomes the stream target
      /knob?ID/VALUE/ID/VALUE...   sets knobs (0 = bypass 0/1, 1..7 = 0..255)
      anything else: 404;
  * state stream: every --stream-interval-ms one datagram
    `{"knobs": [[v,0,0,0,f],...8 entries...], "comp": N}` to the target;
  * hello: small datagrams to UDP 50002 (broadcast or a given address);
  * control: one command line in, one reply line out (`ok ...`/`error ...`)
    on the Unix stream socket --control; send `help` for the command list;
  * log: one JSON object per line in --log, each with `t` (wall clock, ms),
    `mono` (CLOCK_MONOTONIC, ms) and `event`; the events tests look for:
      http-request  method, path (as sent, query included), client
      http-response path, status, length; http-silent when held unanswered
      udp-recv / udp-send   socket (discovery|stream|hello), peer, payload
      discovery-ignored / discovery-dropped, knob-set / knob-malformed,
      stream-target, fault, control, move, start, stop.

Faults (at start: --fault NAME or --fault NAME=VALUE; at run time:
`fault NAME on|off|VALUE`):
  no-discovery         discovery requests are dropped
  discovery-delay MS   discovery answer is sent MS ms late (on = 500)
  wrong-name NAME      discovery answer carries NAME instead of QVK (on = QVKX)
  short-dinfo          /dinfo answer shorter than 200 characters
  http-404 PAGES       PAGES (comma list like /dinfo,/knob, or all/on) get 404
  http-500 PAGES       same with 500
  refuse-tcp           the HTTP port is closed (connections are refused)
  drop-syn             connection attempts to the HTTP port are dropped
                       unanswered, as by a firewall, so they time out
                       (an nftables rule in the device's own namespace)
  silent-tcp           requests are read but never answered; the connection
                       stays open until the fault is switched off
  trickle MS[,BYTES]   answers go out BYTES at a time, MS apart (on = 50,8)
  answer-delay MS      requests are carried out at once, but their answers go
                       out MS ms later (on = 1000)
  stop-stream          no state-stream datagrams
"""

import argparse
import ipaddress
import json
import math
import os
import re
import selectors
import signal
import socket
import subprocess
import sys
import threading
import time

DISCOVERY_PORT = 4029
DISCOVERY_REPLY_PORT = 4028
DISCOVERY_REQUEST = b"Ciao Mac ist hier"
DEVICE_NAME = "QVK"
HELLO_PORT = 50002
KNOB_COUNT = 8
BYPASS_KNOB = 0
KNOB_MAX = 255.0
SERIAL_LENGTH = 10
KNOB_ID_TEXT = re.compile(r"[0-9]+")
KNOB_VALUE_TEXT = re.compile(r"[0-9]+(\.[0-9]+)?")
# The plug-in treats any answer that contains one of these as an error page,
# so regular answers must never carry them by accident.
ERROR_CODE_TEXTS = (b"404", b"500")
DINFO_MIN_LENGTH = 256  # comfortably above the 200 characters the plug-in needs
REQUEST_HEAD_LIMIT = 16384
REQUEST_READ_TIMEOUT_S = 10.0
SILENT_HOLD_LIMIT_S = 600.0
HELLO_SPACING_S = 0.02
LOOP_POLL_S = 0.25


class EventLog:
    """Thread-safe JSON-lines log; flushed per line so tests can tail it."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8") if path else sys.stderr
        self._lock = threading.Lock()

    def write(self, event, **fields):
        record = {
            "t": time.time_ns() // 1_000_000,
            "mono": round(time.monotonic_ns() / 1e6, 3),
            "event": event,
        }
        record.update(fields)
        line = json.dumps(record) + "\n"
        with self._lock:
            self._file.write(line)
            self._file.flush()


def payload_text(data):
    return data.decode("utf-8", "backslashreplace")


def format_value(value):
    """Integers without a decimal point, everything else as Python prints it."""
    if value == int(value):
        return str(int(value))
    return repr(value)


def parse_number(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"not a finite number: {text}")
    return value


def knob_index(text):
    index = int(text)
    if not 0 <= index < KNOB_COUNT:
        raise ValueError(f"knob index must be 0..{KNOB_COUNT - 1}")
    return index


def parse_switch(text):
    lowered = text.lower()
    if lowered in ("on", "1", "true", "yes"):
        return True
    if lowered in ("off", "0", "false", "no"):
        return False
    raise ValueError(f"expected on or off, got {text!r}")


# ---------------------------------------------------------------- faults

ALL_PAGES = "all"


def _fault_delay(value, on_ms=500):
    lowered = value.lower()
    if lowered == "on":
        return on_ms
    if lowered == "off":
        return 0
    delay = int(value)
    if delay < 0:
        raise ValueError("delay must not be negative")
    return delay


def _fault_name(value):
    lowered = value.lower()
    if lowered == "on":
        return "QVKX"
    if lowered == "off":
        return None
    return value


def _fault_pages(value):
    lowered = value.lower()
    if lowered in ("on", ALL_PAGES):
        return ALL_PAGES
    if lowered == "off":
        return frozenset()
    pages = frozenset(p.rstrip("?") for p in value.split(",") if p)
    if not pages or not all(p.startswith("/") for p in pages):
        raise ValueError("pages must look like /dinfo,/info,/knob")
    return pages


def _fault_trickle(value):
    lowered = value.lower()
    if lowered == "on":
        return (50, 8)
    if lowered == "off":
        return None
    delay_text, _, bytes_text = value.partition(",")
    delay, chunk = int(delay_text), int(bytes_text or 8)
    if delay < 0 or chunk < 1:
        raise ValueError("trickle needs MS >= 0 and BYTES >= 1")
    return (delay, chunk)


# name -> (parser of the switch value, value when switched off)
FAULTS = {
    "no-discovery": (parse_switch, False),
    "discovery-delay": (_fault_delay, 0),
    "wrong-name": (_fault_name, None),
    "short-dinfo": (parse_switch, False),
    "http-404": (_fault_pages, frozenset()),
    "http-500": (_fault_pages, frozenset()),
    "refuse-tcp": (parse_switch, False),
    "drop-syn": (parse_switch, False),
    "silent-tcp": (parse_switch, False),
    "trickle": (_fault_trickle, None),
    "answer-delay": (lambda value: _fault_delay(value, on_ms=1000), 0),
    "stop-stream": (parse_switch, False),
}


def parse_fault(name, value):
    if name not in FAULTS:
        raise ValueError(f"unknown fault {name!r}; known: {' '.join(FAULTS)}")
    parser, _ = FAULTS[name]
    return parser(value)


def describe_fault(value):
    if value in (False, None, 0, frozenset()):
        return "off"
    if value is True:
        return "on"
    if isinstance(value, frozenset):
        return ",".join(sorted(value))
    if isinstance(value, tuple):
        return ",".join(str(v) for v in value)
    return str(value)


def page_matches(pages, page):
    return pages == ALL_PAGES or page in pages


# ---------------------------------------------------------------- HTTP

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found",
           405: "Method Not Allowed", 500: "Internal Server Error"}


def build_http_response(status, body, content_type="application/json",
                        min_length=0, avoid_error_codes=True):
    """Full HTTP/1.1 answer; the body is padded with blanks so the answer
    reaches min_length and, for regular answers, so that no header (mainly
    Content-Length) spells an error code."""
    body_bytes = body.encode("utf-8")
    padding = 0
    while True:
        padded = body_bytes + b" " * padding
        head = (f"HTTP/1.1 {status} {REASONS[status]}\r\n"
                f"Content-Type: {content_type}\r\n"
                f"Content-Length: {len(padded)}\r\n"
                "Connection: close\r\n\r\n").encode("ascii")
        answer = head + padded
        long_enough = len(answer) >= min_length
        clean = not avoid_error_codes or not any(c in head for c in ERROR_CODE_TEXTS)
        if long_enough and clean:
            return answer
        padding += 1


def read_request_head(conn):
    """Bytes up to and including the empty line, or None if the client
    stopped early or sent too much."""
    data = b""
    while b"\r\n\r\n" not in data and b"\n\n" not in data:
        if len(data) > REQUEST_HEAD_LIMIT:
            return None
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


def parse_request_line(head):
    first = head.split(b"\n", 1)[0].rstrip(b"\r").decode("latin-1")
    parts = first.split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/"):
        return None
    return parts[0], parts[1]


class HttpServer:
    """Accepts on the HTTP port; the listening socket can be closed and
    reopened at run time so connections get refused for real."""

    def __init__(self, device, port):
        self._device = device
        self._port = port
        self._listener = None
        self._want_open = True
        self._state = threading.Condition()
        self._wake_r, self._wake_w = socket.socketpair()
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._wake_r, selectors.EVENT_READ)

    def start(self):
        self._want_open = not self._device.fault("refuse-tcp")
        if self._want_open:
            self._open_listener()  # errors at start are fatal: bad port, busy port
        threading.Thread(target=self._accept_loop, name="http-accept", daemon=True).start()

    def set_refusing(self, refusing):
        """Returns once the listening socket is in the wanted state."""
        with self._state:
            self._want_open = not refusing
            self._wake_w.send(b"x")
            self._state.wait_for(lambda: (self._listener is not None) == self._want_open,
                                 timeout=5.0)

    def wake(self):
        self._wake_w.send(b"x")

    def _open_listener(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("0.0.0.0", self._port))
        listener.listen(64)
        self._listener = listener
        self._selector.register(listener, selectors.EVENT_READ)

    def _close_listener(self):
        self._selector.unregister(self._listener)
        self._listener.close()
        self._listener = None

    def _apply_wanted_state(self):
        with self._state:
            try:
                if self._want_open and self._listener is None:
                    self._open_listener()
                elif not self._want_open and self._listener is not None:
                    self._close_listener()
            except OSError as error:
                self._device.log.write("http-listen-error", error=str(error))
            self._state.notify_all()

    def _accept_loop(self):
        while not self._device.stopping.is_set():
            self._apply_wanted_state()
            for key, _ in self._selector.select(timeout=LOOP_POLL_S):
                if key.fileobj is self._wake_r:
                    self._wake_r.recv(256)
                elif key.fileobj is self._listener:
                    self._accept_one()
        with self._state:
            if self._listener is not None:
                self._close_listener()

    def _accept_one(self):
        try:
            conn, (ip, port) = self._listener.accept()
        except OSError:
            return
        threading.Thread(target=self._serve, args=(conn, ip, port),
                         name=f"http-{ip}:{port}", daemon=True).start()

    def _serve(self, conn, ip, port):
        log = self._device.log
        with conn:
            try:
                conn.settimeout(REQUEST_READ_TIMEOUT_S)
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                log.write("http-accept", client=ip, client_port=port)
                head = read_request_head(conn)
                if head is None:
                    log.write("http-incomplete", client=ip, client_port=port)
                    return
                request = parse_request_line(head)
                if request is None:
                    log.write("http-malformed", client=ip, line=payload_text(head[:200]))
                    self._send(conn, build_http_response(400, '{"error": "bad request"}'))
                    return
                method, path = request
                log.write("http-request", method=method, path=path, client=ip, client_port=port)
                if self._device.fault("silent-tcp"):
                    self._hold_silently(ip, path)
                    return
                status, answer = self._device.http_answer(method, path, ip)
                delay_ms = self._device.fault("answer-delay")
                if delay_ms:
                    log.write("http-answer-delayed", path=path, client=ip, delay_ms=delay_ms)
                    if self._device.stopping.wait(delay_ms / 1000.0):
                        return
                self._send(conn, answer)
                log.write("http-response", path=path, client=ip, status=status, length=len(answer))
                conn.shutdown(socket.SHUT_WR)
            except Exception as error:
                # One bad connection must never take the device down.
                log.write("http-error", client=ip, error=repr(error))

    def _hold_silently(self, ip, path):
        self._device.log.write("http-silent", path=path, client=ip)
        self._device.wait_until(lambda: not self._device.fault("silent-tcp"),
                                timeout=SILENT_HOLD_LIMIT_S)
        self._device.log.write("http-silent-released", path=path, client=ip)

    def _send(self, conn, answer):
        trickle = self._device.fault("trickle")
        if trickle is None:
            conn.sendall(answer)
            return
        delay_ms, chunk = trickle
        for start in range(0, len(answer), chunk):
            if start and self._device.stopping.wait(delay_ms / 1000.0):
                return
            conn.sendall(answer[start:start + chunk])


# ---------------------------------------------------------------- packet filter

SYN_FILTER_TABLE = "qvk_sim"


def set_syn_filter(port, dropping):
    """Drops (or stops dropping) TCP connection attempts to the port in this
    namespace: no RST goes back, so the client waits out its own time-out."""
    if dropping:
        script = (f"table inet {SYN_FILTER_TABLE} {{\n"
                  "  chain input {\n"
                  "    type filter hook input priority 0;\n"
                  f"    tcp dport {port} tcp flags & (syn | ack) == syn counter drop\n"
                  "  }\n"
                  "}\n")
        command = ["nft", "-f", "-"]
    else:
        script = ""
        command = ["nft", "delete", "table", "inet", SYN_FILTER_TABLE]
    present = subprocess.run(["nft", "list", "table", "inet", SYN_FILTER_TABLE],
                             capture_output=True).returncode == 0
    if present == dropping:
        return
    result = subprocess.run(command, input=script, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"nft: {result.stderr.strip()}")


# ---------------------------------------------------------------- interface helpers

def run_ip(*args):
    result = subprocess.run(["ip", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"ip {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


def interface_ipv4(ifname):
    """[(address, prefixlen, broadcast)] of the interface."""
    info = json.loads(run_ip("-j", "-4", "addr", "show", "dev", ifname) or "[]")
    found = []
    for link in info:
        for addr in link.get("addr_info", []):
            network = ipaddress.IPv4Network(f"{addr['local']}/{addr['prefixlen']}", strict=False)
            found.append((addr["local"], addr["prefixlen"],
                          addr.get("broadcast", str(network.broadcast_address))))
    return found


# ---------------------------------------------------------------- device

class Device:
    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.stopping = threading.Event()
        self._state = threading.Condition(threading.RLock())
        self._knobs = list(args.knobs)
        self._overrides = list(args.overrides)
        self._comp = args.comp
        self._faults = self._start_faults()
        self._stream_to_fixed = args.stream_to
        self._stream_to_info_client = None
        self._discovery = self._udp_socket(bind_port=DISCOVERY_PORT)
        self._sender = self._udp_socket()
        self.http = HttpServer(self, args.http_port)

    @staticmethod
    def _udp_socket(bind_port=None):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        if bind_port is not None:
            sock.bind(("0.0.0.0", bind_port))
        return sock

    def _start_faults(self):
        faults = {name: off for name, (_, off) in FAULTS.items()}
        faults.update(self.args.fault)
        return faults

    # -------- shared state

    def fault(self, name):
        with self._state:
            return self._faults[name]

    def set_fault(self, name, value):
        if name == "drop-syn":
            set_syn_filter(self.args.http_port, value)  # first: a failure leaves the fault as it was
        with self._state:
            self._faults[name] = value
            self._state.notify_all()
        if name == "refuse-tcp":
            self.http.set_refusing(value)
        self.log.write("fault", name=name, value=describe_fault(value))

    def wait_until(self, predicate, timeout):
        with self._state:
            self._state.wait_for(lambda: predicate() or self.stopping.is_set(), timeout)

    def stream_target(self):
        with self._state:
            return self._stream_to_fixed or self._stream_to_info_client

    def set_knob(self, index, value):
        with self._state:
            self._knobs[index] = value

    # -------- lifecycle

    def start(self):
        if self.fault("drop-syn"):
            set_syn_filter(self.args.http_port, True)  # errors at start are fatal: no nft
        self.http.start()
        self._start_thread(self._discovery_loop, "discovery")
        self._start_thread(self._stream_loop, "stream")
        if self.args.hello_interval_ms > 0:
            self._start_thread(self._hello_loop, "hello")
        self.log.write("start", serial=self.args.serial, pid=os.getpid(),
                       http_port=self.args.http_port, stream_port=self.args.stream_port,
                       faults={n: describe_fault(v) for n, v in self._faults.items()})

    @staticmethod
    def _start_thread(target, name):
        threading.Thread(target=target, name=name, daemon=True).start()

    def stop(self):
        self.stopping.set()
        with self._state:
            self._state.notify_all()
        self.http.wake()

    # -------- discovery

    def _discovery_loop(self):
        self._discovery.settimeout(LOOP_POLL_S)
        while not self.stopping.is_set():
            try:
                data, (ip, port) = self._discovery.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError as error:
                self.log.write("udp-error", socket="discovery", error=str(error))
                continue
            self.log.write("udp-recv", socket="discovery", src=ip, src_port=port,
                           payload=payload_text(data))
            self._answer_discovery(data, ip)

    def _answer_discovery(self, data, ip):
        if data != DISCOVERY_REQUEST:
            self.log.write("discovery-ignored", src=ip, reason="not a discovery request")
            return
        if self.fault("no-discovery"):
            self.log.write("discovery-dropped", src=ip)
            return
        name = self.fault("wrong-name") or DEVICE_NAME
        answer = f'{name}: "{self.args.serial}"'.encode("utf-8")
        delay_ms = self.fault("discovery-delay")
        if delay_ms:
            timer = threading.Timer(delay_ms / 1000.0, self.send_udp,
                                    args=(ip, DISCOVERY_REPLY_PORT, answer, "discovery"))
            timer.daemon = True
            timer.start()
        else:
            self.send_udp(ip, DISCOVERY_REPLY_PORT, answer, "discovery")

    def send_udp(self, ip, port, payload, purpose):
        sock = self._discovery if purpose == "discovery" else self._sender
        try:
            sock.sendto(payload, (ip, port))
        except OSError as error:
            self.log.write("udp-send-error", socket=purpose, dst=ip, dst_port=port,
                           error=str(error))
            return False
        self.log.write("udp-send", socket=purpose, dst=ip, dst_port=port,
                       payload=payload_text(payload))
        return True

    # -------- HTTP pages

    def http_answer(self, method, path, client_ip):
        """(status, full answer bytes) for one request."""
        page, _, query = path.partition("?")
        if method != "GET":
            return 405, build_http_response(405, '{"error": "only GET"}')
        for status in (500, 404):
            if page_matches(self.fault(f"http-{status}"), page):
                return status, build_http_response(
                    status, f'{{"error": {status}}}', avoid_error_codes=False)
        if page == "/dinfo":
            return 200, self._dinfo_answer()
        if page == "/info":
            return 200, self._info_answer(client_ip)
        if page == "/knob":
            return 200, self._knob_answer(query, client_ip)
        return 404, build_http_response(404, '{"error": 404}', avoid_error_codes=False)

    def _dinfo_answer(self):
        marker = f'"device": "{DEVICE_NAME}", "SNR: "{self.args.serial}"'
        if self.fault("short-dinfo"):
            body = f"{{{marker}}}"
            return build_http_response(200, body)
        body = (f'{{{marker}, "model": "{DEVICE_NAME} simulated processor", '
                f'"firmware": "sim", "knobs": {KNOB_COUNT}, '
                '"note": "simulated device for network tests"}')
        answer = build_http_response(200, body, min_length=DINFO_MIN_LENGTH)
        self._warn_if_error_code_in(answer, "/dinfo")
        return answer

    def _info_answer(self, client_ip):
        with self._state:
            self._stream_to_info_client = client_ip
        body = (f'{{"device": "{DEVICE_NAME}", "port": {self.args.stream_port}, '
                f'"interval": {self.args.stream_interval_ms}}}')
        self.log.write("stream-target", ip=self.stream_target(), port=self.args.stream_port)
        return build_http_response(200, body)

    def _warn_if_error_code_in(self, answer, page):
        # Serial and ports come from the command line, so padding cannot help.
        if any(code in answer for code in ERROR_CODE_TEXTS):
            self.log.write("warning", page=page,
                           text="answer contains 404 or 500 (from serial or port)")

    def _knob_answer(self, query, client_ip):
        fields = query.split("/") if query else []
        applied = 0
        for start in range(0, len(fields), 2):
            pair = fields[start:start + 2]
            problem = self._apply_knob_pair(pair)
            if problem:
                self.log.write("knob-malformed", pair="/".join(pair), reason=problem,
                               client=client_ip)
            else:
                applied += 1
        return build_http_response(200, f'{{"ok": true, "applied": {applied}}}')

    def _apply_knob_pair(self, pair):
        """None when applied, else why not."""
        if len(pair) != 2:
            return "id without value"
        # Strict on purpose: what Python's int()/float() would forgive
        # ("1e2", "+3", "6_4") is a formatting fault of the sender.
        if not KNOB_ID_TEXT.fullmatch(pair[0]) or not KNOB_VALUE_TEXT.fullmatch(pair[1]):
            return "not numbers"
        knob, value = int(pair[0]), float(pair[1])
        if not 0 <= knob < KNOB_COUNT:
            return "unknown knob id"
        limit = 1.0 if knob == BYPASS_KNOB else KNOB_MAX
        if not 0.0 <= value <= limit or (knob == BYPASS_KNOB and value not in (0.0, 1.0)):
            return "value out of range"
        self.set_knob(knob, value)
        self.log.write("knob-set", knob=knob, value=format_value(value))
        return None

    # -------- state stream

    def stream_frame(self):
        with self._state:
            entries = ",".join(f"[{format_value(v)},0,0,0,{f}]"
                               for v, f in zip(self._knobs, self._overrides))
            return f'{{"knobs": [{entries}], "comp": {self._comp}}}'.encode("ascii")

    def _stream_loop(self):
        interval = self.args.stream_interval_ms / 1000.0
        next_due = time.monotonic()
        while not self.stopping.wait(max(0.0, next_due - time.monotonic())):
            next_due = max(next_due + interval, time.monotonic())
            # Holding the state lock while sending means a `stream off` that
            # got its reply is never followed by one more datagram.
            with self._state:
                target = self.stream_target()
                if target and not self._faults["stop-stream"]:
                    self.send_udp(target, self.args.stream_port, self.stream_frame(), "stream")

    # -------- hello

    def hello_address(self, target):
        if target != "broadcast":
            return str(ipaddress.IPv4Address(target))
        if not self.args.ifname:
            return "255.255.255.255"
        addresses = interface_ipv4(self.args.ifname)
        if not addresses:
            raise RuntimeError(f"{self.args.ifname} has no IPv4 address")
        return addresses[0][2]

    def send_hello(self, target, count):
        address = self.hello_address(target)
        payload = f'{DEVICE_NAME} hello "{self.args.serial}"'.encode("ascii")
        sent = 0
        for number in range(count):
            if number and self.stopping.wait(HELLO_SPACING_S):
                break
            sent += self.send_udp(address, HELLO_PORT, payload, "hello")
        return address, sent

    def _hello_loop(self):
        interval = self.args.hello_interval_ms / 1000.0
        while not self.stopping.is_set():
            try:
                self.send_hello(self.args.hello_to, 1)
            except (RuntimeError, ValueError) as error:
                self.log.write("hello-error", error=str(error))
            self.stopping.wait(interval)

    # -------- moving to another address

    def move(self, new_ip):
        if not self.args.ifname:
            raise RuntimeError("move needs --ifname")
        new_ip = str(ipaddress.IPv4Address(new_ip))
        current = [(a, p) for a, p, _ in interface_ipv4(self.args.ifname)]
        old = [(a, p) for a, p in current if a != new_ip]
        if len(old) == len(current):
            # On the network the device is on, whatever its prefix length.
            prefixlen = current[0][1] if current else 24
            run_ip("addr", "add", f"{new_ip}/{prefixlen}", "brd", "+", "dev", self.args.ifname)
        # In the same subnet the new address is a secondary one, which the
        # kernel would drop together with the old primary unless promoted.
        with open(f"/proc/sys/net/ipv4/conf/{self.args.ifname}/promote_secondaries", "w") as knob:
            knob.write("1")
        for address, prefixlen in old:
            run_ip("addr", "del", f"{address}/{prefixlen}", "dev", self.args.ifname)
        old_text = ",".join(a for a, _ in old) or "-"
        self.log.write("move", old=old_text, new=new_ip, ifname=self.args.ifname)
        return old_text

    # -------- control commands

    def command(self, line):
        words = line.split()
        if not words:
            return "error empty command"
        handler = COMMANDS.get(words[0])
        if handler is None:
            return f"error unknown command {words[0]!r}; try help"
        try:
            return handler(self, words[1:])
        except IndexError:
            return "error missing arguments; try help"
        except Exception as error:
            # Whatever went wrong, the test on the other end needs a reply line.
            return f"error {error}"

    def _cmd_help(self, _args):
        return "ok " + " | ".join(COMMAND_USAGE)

    def _cmd_ping(self, _args):
        return f"ok {self.args.serial} {os.getpid()}"

    def _cmd_fault(self, args):
        name, value = args[0], " ".join(args[1:])
        if not value:
            raise ValueError("usage: fault NAME on|off|VALUE")
        parsed = parse_fault(name, value)
        self.set_fault(name, parsed)
        return f"ok {name}={describe_fault(parsed)}"

    def _cmd_set(self, args):
        what = args[0]
        with self._state:
            if what == "comp":
                self._comp = int(args[1])
                return f"ok comp={self._comp}"
            if what == "knob":
                index = knob_index(args[1])
                self._knobs[index] = parse_number(args[2])
                return f"ok knob {index}={format_value(self._knobs[index])}"
            if what == "override":
                index = knob_index(args[1])
                self._overrides[index] = int(parse_switch(args[2]))
                return f"ok override {index}={self._overrides[index]}"
        raise ValueError("usage: set knob I V | set override I 0|1 | set comp N")

    def _cmd_get(self, args):
        what = args[0]
        with self._state:
            if what == "knobs":
                return "ok " + " ".join(format_value(v) for v in self._knobs)
            if what == "overrides":
                return "ok " + " ".join(str(f) for f in self._overrides)
            if what == "comp":
                return f"ok {self._comp}"
            if what == "stream":
                target = self.stream_target() or "-"
                running = int(not self._faults["stop-stream"])
                return f"ok target={target} port={self.args.stream_port} on={running}"
            if what == "faults":
                return "ok " + " ".join(f"{n}={describe_fault(v)}" for n, v in self._faults.items())
        raise ValueError("usage: get knobs|overrides|comp|stream|faults")

    def _cmd_stream(self, args):
        self.set_fault("stop-stream", not parse_switch(args[0]))
        return f"ok stream {args[0].lower()}"

    def _cmd_stream_to(self, args):
        target = None if args[0] == "auto" else str(ipaddress.IPv4Address(args[0]))
        with self._state:
            self._stream_to_fixed = target
        return f"ok stream-to {target or 'auto'}"

    def _cmd_hello(self, args):
        count = int(args[1]) if len(args) > 1 else 1
        address, sent = self.send_hello(args[0], count)
        return f"ok hello {address} sent={sent}"

    def _cmd_move(self, args):
        old = self.move(args[0])
        return f"ok moved {old} -> {args[0]}"

    def _cmd_reset(self, _args):
        """Back to the state the device started in, so tests can share one."""
        with self._state:
            self._knobs = list(self.args.knobs)
            self._overrides = list(self.args.overrides)
            self._comp = self.args.comp
            self._stream_to_fixed = self.args.stream_to
            self._stream_to_info_client = None
        for name, value in self._start_faults().items():
            if self.fault(name) != value:
                self.set_fault(name, value)
        return "ok reset"

    def _cmd_quit(self, _args):
        # ControlServer stops the device once this reply has gone out.
        return "ok bye"


COMMANDS = {
    "help": Device._cmd_help,
    "ping": Device._cmd_ping,
    "fault": Device._cmd_fault,
    "set": Device._cmd_set,
    "get": Device._cmd_get,
    "stream": Device._cmd_stream,
    "stream-to": Device._cmd_stream_to,
    "hello": Device._cmd_hello,
    "move": Device._cmd_move,
    "reset": Device._cmd_reset,
    "quit": Device._cmd_quit,
}

COMMAND_USAGE = (
    "ping", "fault NAME on|off|VALUE", "set knob I V", "set override I 0|1",
    "set comp N", "get knobs|overrides|comp|stream|faults", "stream on|off",
    "stream-to IP|auto", "hello IP|broadcast [COUNT]", "move NEW-IP", "reset", "quit",
)


class ControlServer:
    """Line-based control on a Unix stream socket; a filesystem path works
    from every network namespace."""

    def __init__(self, device, path):
        self._device = device
        self._path = path
        if os.path.exists(path):
            os.unlink(path)
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(path)
        self._listener.listen(16)
        self._listener.settimeout(LOOP_POLL_S)

    def start(self):
        threading.Thread(target=self._accept_loop, name="control", daemon=True).start()

    def close(self):
        self._listener.close()
        try:
            os.unlink(self._path)
        except FileNotFoundError:
            pass

    def _accept_loop(self):
        while not self._device.stopping.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), name="control-conn",
                             daemon=True).start()

    def _serve(self, conn):
        with conn, conn.makefile("rwb") as stream:
            try:
                for raw in stream:
                    line = raw.decode("utf-8", "replace").strip()
                    reply = self._device.command(line)
                    self._device.log.write("control", command=line, reply=reply)
                    stream.write(reply.encode("utf-8") + b"\n")
                    stream.flush()
                    if reply == "ok bye":
                        self._device.stop()
                        return
            except OSError:
                pass


# ---------------------------------------------------------------- command line

def serial_arg(text):
    if len(text) != SERIAL_LENGTH or not text.isascii() or not text.isprintable() or '"' in text:
        raise argparse.ArgumentTypeError(
            f"serial must be {SERIAL_LENGTH} printable ASCII characters without a double quote")
    return text


def number_list_arg(parse_item):
    def parse(text):
        items = [parse_item(item) for item in text.split(",")]
        if len(items) != KNOB_COUNT:
            raise argparse.ArgumentTypeError(f"need {KNOB_COUNT} comma-separated values")
        return items
    return parse


def fault_arg(text):
    name, _, value = text.partition("=")
    try:
        return name, parse_fault(name, value or "on")
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from error


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--serial", type=serial_arg, default="SIM0000001")
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--stream-port", type=int, default=50001,
                        help="the plug-in reads five digits, so keep it in 10000..65535")
    parser.add_argument("--stream-interval-ms", type=int, default=100)
    parser.add_argument("--stream-to", metavar="ADDR", type=lambda t: str(ipaddress.IPv4Address(t)),
                        help="fixed stream target instead of the last /info client")
    parser.add_argument("--knobs", type=number_list_arg(parse_number), default=[0.0] * KNOB_COUNT,
                        help="8 comma-separated start values")
    parser.add_argument("--overrides", type=number_list_arg(lambda s: int(parse_switch(s))),
                        default=[0] * KNOB_COUNT, help="8 comma-separated 0/1 override flags")
    parser.add_argument("--comp", type=int, default=0)
    parser.add_argument("--hello-interval-ms", type=int, default=0,
                        help="send a hello this often (0 = only on command)")
    parser.add_argument("--hello-to", default="broadcast", metavar="ADDR|broadcast")
    parser.add_argument("--ifname", help="the device's interface (hello broadcast, move)")
    parser.add_argument("--fault", type=fault_arg, action="append", default=[],
                        metavar="NAME[=VALUE]", help="switch a fault on at start")
    parser.add_argument("--log", metavar="FILE", help="JSON-lines log (default: stderr)")
    parser.add_argument("--control", metavar="PATH", required=True,
                        help="Unix socket for control commands")
    args = parser.parse_args(argv)
    if args.stream_interval_ms <= 0:
        parser.error("--stream-interval-ms must be positive")
    return args


def main(argv=None):
    args = parse_args(argv)
    log = EventLog(args.log)
    device = Device(args, log)
    control = ControlServer(device, args.control)
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, lambda _signum, _frame: device.stop())
    device.start()
    control.start()
    while not device.stopping.wait(LOOP_POLL_S):
        pass
    control.close()
    log.write("stop", serial=args.serial)
    return 0


if __name__ == "__main__":
    sys.exit(main())
