"""A small W3C WebDriver client for driving the program through WebKitWebDriver.

Only what the end-to-end tests and the benchmarks use: sessions, window handles and rects,
navigation, sync and async scripts, screenshots. Every request has a time-out, since a program
started without automation support makes the driver hang instead of answering.

LIMIT bounds every wait of a run, here and in the flows (through the harness): one generous limit
instead of a few seconds per wait, since a loaded two-core CI machine is many times slower than
a desk. NORVEL_E2E_TIME_FACTOR multiplies it for slower machines still.
"""

import base64
import contextlib
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

DRIVER = os.environ.get("WEBKIT_WEBDRIVER", "WebKitWebDriver")


def _limit():
    text = os.environ.get("NORVEL_E2E_TIME_FACTOR", "").strip() or "1"
    try:
        factor = float(text)
    except ValueError:
        factor = 0
    if not 0 < factor < 1000:
        raise SystemExit(f"NORVEL_E2E_TIME_FACTOR must be a number above 0, got {text!r}")
    return 60.0 * factor


LIMIT = _limit()
# The W3C key under which element references travel; unused here but named in answers.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    """An error answer of the driver: its W3C error code and message."""

    def __init__(self, error, message, status=None):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message
        self.status = status


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """One WebKitWebDriver process on a loopback port, in a process group of its own so that
    the program it starts, and that program's web processes, go with it."""

    def __init__(self, cwd=None, target=None):
        """`target`: the "host:port" of a program that already runs with automation on, for the
        driver to attach to instead of starting one."""
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.log = tempfile.NamedTemporaryFile(prefix="webdriver-", suffix=".log", delete=False)
        self.proc = subprocess.Popen(
            [DRIVER, f"--port={self.port}", "--host=local"] + ([f"--target={target}"] if target else []),
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True, cwd=cwd)
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                status = request(self.url, "GET", "/status", timeout=2)
                if status.get("ready", True):
                    break
            except (OSError, WebDriverError):
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError(f"WebKitWebDriver did not start; log:\n{self.log_text()}")
            time.sleep(0.05)

    def session(self, binary, args=("--automation",)):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(binary), "args": list(args)}}}}
        return self.new_session(caps)

    def new_session(self, caps):
        """A session whose scripts may run for LIMIT (the driver's own default is 30 s)."""
        value = request(self.url, "POST", "/session", caps)
        session = Session(self, value["sessionId"], value.get("capabilities", {}))
        session.set_script_timeout(LIMIT)
        return session

    def log_text(self):
        try:
            self.log.flush()
            with open(self.log.name, "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        """Ends the driver's whole process group: the driver, the program, its web processes."""
        if self.proc is None:
            return
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(timeout=5)  # a grace before the kill, not a bound
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=LIMIT)
        # The program may have left children in the group after the driver itself ended.
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc = None
        self.log.close()
        with contextlib.suppress(OSError):
            os.unlink(self.log.name)


def request(base, method, path, body=None, timeout=None):
    """One W3C request (with no answer in `timeout`, LIMIT by default, an error); gives the
    answer's "value" or raises WebDriverError."""
    timeout = LIMIT if timeout is None else timeout
    data = None if body is None else json.dumps(body).encode()
    if data is None and method == "POST":
        data = b"{}"
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            payload = resp.read()
    except urllib.error.HTTPError as e:
        payload = e.read()
        try:
            value = json.loads(payload).get("value", {})
        except ValueError:
            raise WebDriverError("unknown error", payload.decode(errors="replace"), e.code) from None
        raise WebDriverError(value.get("error", "unknown error"), value.get("message", ""), e.code) from None
    except (socket.timeout, TimeoutError) as e:
        raise WebDriverError("timeout", f"{method} {path} got no answer in {timeout:.0f} s") from e
    return json.loads(payload).get("value") if payload else None


class Session:
    def __init__(self, driver, session_id, capabilities):
        self.driver = driver
        self.id = session_id
        self.capabilities = capabilities

    def request(self, method, path, body=None, timeout=None):
        return request(self.driver.url, method, f"/session/{self.id}{path}", body, timeout)

    # Windows. A handle names one web view; every window of the program holds one.
    def window_handle(self):
        return self.request("GET", "/window")

    def window_handles(self):
        return self.request("GET", "/window/handles")

    def switch_to(self, handle):
        # A window that has just appeared in the handles may not take a switch yet: the driver
        # answers "unknown error" until its web view is ready, so that one is tried again.
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                self.request("POST", "/window", {"handle": handle})
                return
            except WebDriverError as e:
                if e.error != "unknown error" or time.monotonic() > deadline:
                    raise
            time.sleep(0.1)

    def rect(self):
        return self.request("GET", "/window/rect")

    def set_rect(self, **rect):
        return self.request("POST", "/window/rect", rect)

    def close_window(self):
        return self.request("DELETE", "/window")

    def title(self):
        return self.request("GET", "/title")

    def url(self):
        return self.request("GET", "/url")

    def navigate(self, url):
        self.request("POST", "/url", {"url": url})

    def set_script_timeout(self, seconds):
        self.request("POST", "/timeouts", {"script": int(seconds * 1000)})

    # Scripts: a sync script returns its value; an async one calls its last argument.
    def execute(self, script, *args):
        return self.request("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=None):
        return self.request("POST", "/execute/async", {"script": script, "args": list(args)},
                            timeout=timeout)

    def screenshot(self):
        return base64.b64decode(self.request("GET", "/screenshot"))

    def wait_for(self, script, *args):
        """Polls a sync script until it gives a truthy value; gives that value."""
        return wait_until(lambda: self.execute(script, *args), f"condition not met: {script}")

    def wait_for_handles(self, count):
        handles = []

        def enough():
            handles[:] = self.window_handles()
            return len(handles) >= count
        wait_until(enough, lambda: f"{len(handles)} windows, expected {count}")
        return handles

    def delete(self):
        with contextlib.suppress(WebDriverError, OSError):
            self.request("DELETE", "")


def wait_until(condition, what, limit=None, interval=0.05):
    """Polls `condition` until it gives a truthy value, and gives that value. Once `limit` has
    passed (LIMIT, or a share of it that each attempt of a retry gets) fails as a check does,
    with an AssertionError naming `what`: a text, or a function that gives one."""
    limit = LIMIT if limit is None else limit
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            text = what() if callable(what) else what
            raise AssertionError(f"{text} (waited {limit:.0f} s)")
        time.sleep(interval)


@contextlib.contextmanager
def launch(binary, args=("--automation",), cwd=None):
    """Starts a driver and a session of `binary` (working in `cwd`, which the program inherits);
    ends both, whatever happens inside."""
    driver = Driver(cwd=cwd)
    session = None
    try:
        try:
            session = driver.session(binary, args)
        except Exception as e:
            raise RuntimeError(f"no session for {binary}: {e}\ndriver log:\n{driver.log_text()}") from e
        yield session
    finally:
        if session is not None:
            session.delete()
        driver.close()


@contextlib.contextmanager
def attach(target):
    """A session with a program that already runs with automation on, at `target` ("host:port",
    its WEBKIT_INSPECTOR_SERVER): one that restarted itself, say. Ends the driver afterwards; the
    program stays with whoever started it."""
    driver = Driver(target=target)
    session = None
    try:
        try:
            session = driver.new_session({"capabilities": {}})
        except Exception as e:
            raise RuntimeError(f"no session with {target}: {e}\ndriver log:\n{driver.log_text()}") from e
        yield session
    finally:
        if session is not None:
            session.delete()
        driver.close()


# Calls window.norvelHost.invoke and reports how the promise settled. An ArrayBuffer answer comes
# back as {"arrayBuffer": <base64>} so that its exact bytes can be compared.
INVOKE_SCRIPT = """
const [name, args, done] = arguments;
function b64(buf) {
  const bytes = new Uint8Array(buf);
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
if (!window.norvelHost) { done({ok: false, error: "no bridge", absent: true}); return; }
let call;
try { call = args === null ? window.norvelHost.invoke(name) : window.norvelHost.invoke(name, args); }
catch (e) { done({ok: false, error: String(e), threw: true}); return; }
Promise.resolve(call).then(
  v => done(v instanceof ArrayBuffer ? {ok: true, value: {arrayBuffer: b64(v)}} : {ok: true, value: v}),
  e => done({ok: false, error: e}));
"""


def invoke(session, name, args=None, timeout=None):
    """The result of `norvelHost.invoke(name, args)` in the current window: {"ok": True,
    "value": ...} or {"ok": False, "error": ...}; ArrayBuffer values decode to bytes."""
    result = session.execute_async(INVOKE_SCRIPT, name, args, timeout=timeout)
    if result.get("ok") and isinstance(result.get("value"), dict) and set(result["value"]) == {"arrayBuffer"}:
        result["value"] = base64.b64decode(result["value"]["arrayBuffer"])
        result["binary"] = True
    return result
