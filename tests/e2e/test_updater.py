"""The updater with the real program: a local HTTPS server with a certificate of its own, minisign
keys made for the run, and a copy of the fixture program that the updates replace. A good package
installs and the program restarts into it; a package that is changed, cut short, signed by another
key, older than the running program, or an older signed release served as a newer one installs
nothing, and a forged or foreign signature is refused before the package is requested; a package
past its bound (512 MiB, 256 MiB for the legacy signature form, which holds it whole) is refused
holding and staging little; a download that trickles ends with its reason and stages nothing; a
download still running when the program quits is cancelled."""

import base64
import contextlib
import json
import os
import shutil
import subprocess
import threading
import time
from pathlib import Path

import harness
from harness import check, equal, error_text, flow, ok_value
import webdriver as wd

HERE = Path(__file__).resolve().parent
SERVER = HERE.parent / "fixtures" / "updates" / "https_server.py"
# Appended to the package: an ELF program still runs with bytes after its end, and these show
# which of the two files a process runs.
MARKER = b"\nnorvel-update-package-0.8.0\n"


def run(*args, cwd=None):
    subprocess.run(args, check=True, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)


class Server:
    """The certificate, two key pairs, the served files and the HTTPS server, made once for the
    file's flows."""

    def __init__(self, programs):
        self.dir = programs.scratch / "updater"
        shutil.rmtree(self.dir, ignore_errors=True)
        www = self.www = self.dir / "www"
        www.mkdir(parents=True)
        self.cert = self.dir / "cert.pem"
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
            "-keyout", str(self.dir / "key.pem"), "-out", str(self.cert))
        for name in ("trusted", "other"):
            run("minisign", "-G", "-W", "-p", f"{name}.pub", "-s", f"{name}.key", cwd=self.dir)
        self.pubkey = base64.b64encode((self.dir / "trusted.pub").read_bytes()).decode()

        self.package = programs.fixture.read_bytes() + MARKER
        (www / "package").write_bytes(self.package)
        good = self.sign("trusted", www / "package", "0.8.0")
        # One byte of the marker changed, so the file still runs if it ever were installed.
        changed = bytearray(self.package)
        changed[-3] ^= 0x01
        (www / "changed").mkdir()
        (www / "changed" / "package").write_bytes(changed)
        other = self.sign("other", www / "package", "0.8.0")
        # Served under paths of their own, so the request log shows whether they were asked for.
        for name in ("foreign", "forged"):
            (www / name).mkdir()
            (www / name / "package").write_bytes(self.package)
        forged = self.forge("version:0.8.0\tfile:package")
        # An older release, validly signed as what it is.
        (www / "old").mkdir()
        (www / "old" / "package").write_bytes(programs.fixture.read_bytes() + b"\nnorvel-update-package-0.6.0\n")
        old = self.sign("trusted", www / "old" / "package", "0.6.0")

        self.log = self.dir / "requests.log"
        self.proc = subprocess.Popen(["python3", str(SERVER), str(www), str(self.cert), str(self.dir / "key.pem"),
                                      str(self.log)], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.base = f"https://127.0.0.1:{int(self.proc.stdout.readline())}"
        for name, version, path, signature in [
            ("good", "0.8.0", "package", good),
            ("changed", "0.8.0", "changed/package", good),
            ("truncated", "0.8.0", "truncated/package", good),
            ("other-key", "0.8.0", "foreign/package", other),
            ("forged", "0.8.0", "forged/package", forged),
            ("older", "0.6.0", "package", good),
            ("replayed", "9.9.9", "old/package", old),
            ("slow", "0.8.0", "slow/package", good),
            ("trickle", "0.8.0", "trickle/5/package", good),
        ]:
            self.announce(name, version, path, signature)

    def announce(self, name, version, path, signature):
        """Serves the manifest `name`.json for the package at `path`."""
        manifest = {"version": version, "url": f"{self.base}/{path}", "signature": signature,
                    "notes": f"the {name} case", "pub_date": "2026-12-01T00:00:00Z"}
        (self.www / f"{name}.json").write_text(json.dumps(manifest))

    def sign(self, key, file, version):
        """Signs as a release is signed: the trusted comment names the version and the file."""
        signature = self.dir / f"{file.parent.name}-{file.name}.{key}.minisig"
        run("minisign", "-S", "-s", f"{key}.key", "-m", str(file), "-x", str(signature),
            "-t", f"version:{version}\tfile:{file.name}", cwd=self.dir)
        return signature.read_text()

    def forge(self, comment):
        """What anyone who has the trusted public key can write: its key id, random signature bytes
        and a trusted comment naming the announced release."""
        key = base64.b64decode((self.dir / "trusted.pub").read_text().splitlines()[1])
        signature = base64.b64encode(b"ED" + key[2:10] + os.urandom(64)).decode()
        return (f"untrusted comment: signature from minisign secret key\n{signature}\n"
                f"trusted comment: {comment}\n{base64.b64encode(os.urandom(64)).decode()}\n")

    def requests(self):
        """The paths asked for so far, in order."""
        return self.log.read_text().splitlines() if self.log.exists() else []

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=harness.LIMIT)


_server = None


def server(programs):
    global _server
    if _server is None:
        _server = Server(programs)
    return _server


def installed_copy(programs, name):
    """A copy of the fixture program in a folder of its own, for one flow to update."""
    folder = programs.scratch / "updater" / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    program = folder / "norvel_fixture"
    shutil.copy2(programs.fixture, program)
    return program


def point_at(s, srv, case):
    ok_value(wd.invoke(s, "fixture_point_updater", {"endpoint": f"{srv.base}/{case}.json", "pubkey": srv.pubkey,
                                                    "caFile": str(srv.cert)}), f"fixture_point_updater {case}")


def program_pid():
    window = harness.x11_window("Norvel")
    pid = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True).stdout.strip()
    check(pid.isdigit(), f"pid of the main window: {pid!r}")
    return pid


@flow
def bad_updates_install_nothing(programs):
    srv = server(programs)
    program = installed_copy(programs, "bad")
    original = program.read_bytes()
    with wd.launch(program) as s:
        harness.require_command(s, "fixture_point_updater")
        for case, text, fetched in [
            ("changed", "the update was not installed: the signature does not match the file", True),
            ("truncated", "update download failed: ", True),  # libsoup's words or ours, by where the cut falls
            # Refused on the signature alone: the package is never asked for.
            ("other-key", "the update was not installed: the signature was made with another key than the trusted one",
             False),
            ("forged", "the update was not installed: the trusted comment's signature does not match", False),
        ]:
            point_at(s, srv, case)
            found = ok_value(wd.invoke(s, "updater.check"), f"check {case}")
            equal((found["available"], found["version"]), (True, "0.8.0"), f"check of the {case} manifest")
            before = len(srv.requests())
            failed = error_text(wd.invoke(s, "updater.download_and_install"), f"download_and_install {case}")
            check(isinstance(failed, str) and failed.startswith(text), f"{case}: {failed!r}")
            asked = srv.requests()[before:]
            equal(bool(asked), fetched, f"the package was requested for {case}: {asked}")
            equal(program.read_bytes() == original, True, f"the installed program is unchanged after {case}")
            equal(sorted(os.listdir(program.parent)), ["norvel_fixture"], f"files beside the program after {case}")
            # Nothing is left staged for a later install either.
            equal(error_text(wd.invoke(s, "updater.install"), f"install after {case}"),
                  "no update has been downloaded", f"install after {case}")

        point_at(s, srv, "older")
        found = ok_value(wd.invoke(s, "updater.check"), "check older")
        equal({k: found[k] for k in ("available", "currentVersion", "version", "body")},
              {"available": False, "currentVersion": "0.7.0", "version": "0.6.0", "body": "the older case"},
              "check of an older version")
        equal(error_text(wd.invoke(s, "updater.download_and_install"), "download_and_install older"),
              "no newer version to download: check for an update first", "download_and_install of an older version")
        equal(program.read_bytes() == original, True, "the installed program is unchanged after an older version")
        equal(sorted(os.listdir(program.parent)), ["norvel_fixture"], "files beside the program after an older version")

        # The older release replayed under a newer manifest version: its signature is valid, but
        # for 0.6.0.
        point_at(s, srv, "replayed")
        found = ok_value(wd.invoke(s, "updater.check"), "check replayed")
        equal((found["available"], found["version"]), (True, "9.9.9"), "check of the replayed manifest")
        equal(error_text(wd.invoke(s, "updater.download_and_install"), "download_and_install replayed"),
              "the update was not installed: the signature is for version 0.6.0, not 9.9.9",
              "download_and_install of a replayed older release")
        equal(program.read_bytes() == original, True, "the installed program is unchanged after a replayed release")
        equal(sorted(os.listdir(program.parent)), ["norvel_fixture"], "files beside the program after a replayed release")
        equal(error_text(wd.invoke(s, "updater.install"), "install after replayed"),
              "no update has been downloaded", "install after a replayed release")


MiB = 1 << 20


def memory(s, reset=False):
    return ok_value(wd.invoke(s, "fixture_memory", {"reset": reset}), "fixture_memory")


def relabelled_as_legacy(signature):
    """A prehashed signature with the algorithm id of the legacy form: neither signature covers
    the id, so it still passes the checks made before the download."""
    lines = signature.splitlines(keepends=True)
    lines[1] = base64.b64encode(b"Ed" + base64.b64decode(lines[1])[2:]).decode() + "\n"
    return "".join(lines)


def download_watching(s, folder, program):
    """updater.download's result, and the largest size that a file beside `program` reached while
    it ran."""
    result = {}
    call = threading.Thread(target=lambda: result.update(wd.invoke(s, "updater.download", timeout=2 * harness.LIMIT)))
    call.start()
    staged = 0
    while call.is_alive():
        for entry in os.scandir(folder):
            if entry.name != program.name:
                with contextlib.suppress(FileNotFoundError):
                    staged = max(staged, entry.stat().st_size)
        time.sleep(0.005)
    call.join()
    return result, staged


@contextlib.contextmanager
def small_asan_quarantine():
    """Programs started inside get a small AddressSanitizer quarantine: by default it keeps 256 MiB
    of freed blocks (here the transport's chunks), which a peak would count as held. Builds
    without AddressSanitizer ignore the setting."""
    before = os.environ.get("ASAN_OPTIONS")
    os.environ["ASAN_OPTIONS"] = f"{before}:quarantine_size_mb=16" if before else "quarantine_size_mb=16"
    try:
        yield
    finally:
        if before is None:
            del os.environ["ASAN_OPTIONS"]
        else:
            os.environ["ASAN_OPTIONS"] = before


@flow
def packages_past_their_bound_are_refused_holding_and_staging_little(programs):
    srv = server(programs)
    # 1 GiB of zeros, a sparse file: the server reads it as it sends, and signing it is fast.
    huge = srv.www / "norvel-huge"
    with open(huge, "wb") as f:
        f.truncate(1 << 30)
    genuine = srv.sign("trusted", huge, "0.8.0")
    legacy_text = "the update was not installed: the package is larger than 256 MiB, the most a legacy signature allows"
    genuine_text = "the update was not installed: the package is larger than 512 MiB"
    program = installed_copy(programs, "huge")
    original = program.read_bytes()
    with contextlib.ExitStack() as stack:
        with small_asan_quarantine():
            s = stack.enter_context(wd.launch(program))
        harness.require_command(s, "fixture_point_updater")
        harness.require_command(s, "fixture_memory")
        # Without a length the server sends on until the program stops reading.
        for case, path, signature, text, staged_under in [
            ("replayed-legacy", "norvel-huge", relabelled_as_legacy(genuine), legacy_text, 300 * MiB),
            ("replayed-legacy-unannounced", "chunked/norvel-huge", relabelled_as_legacy(genuine), legacy_text,
             300 * MiB),
            ("huge", "norvel-huge", genuine, genuine_text, 600 * MiB),
            ("huge-unannounced", "chunked/norvel-huge", genuine, genuine_text, 600 * MiB),
        ]:
            srv.announce(case, "0.8.0", path, signature)
            point_at(s, srv, case)
            ok_value(wd.invoke(s, "updater.check"), f"check {case}")
            before = memory(s, reset=True)
            started = time.monotonic()
            result, staged = download_watching(s, program.parent, program)
            took = time.monotonic() - started
            after = memory(s)
            held = after["peak"] - before["rss"]
            print(f"     {case}: refused after {took:.1f} s, staged at most {staged // MiB} MiB, "
                  f"held {held // MiB} MiB at the peak")
            equal(error_text(result, f"download {case}"), text, f"the refusal of {case}")
            check(staged < staged_under, f"{case}: {staged // MiB} MiB staged")
            # The legacy form holds what it takes; under AddressSanitizer with its shadow and the
            # quarantine above.
            shadow = 256 * MiB // 8 + 16 * MiB if after["sanitized"] else 0
            check(held < 300_000_000 + shadow, f"{case}: the program grew from {before['rss'] // MiB} MiB to a "
                                                f"peak of {after['peak'] // MiB} MiB")
            equal(sorted(os.listdir(program.parent)), ["norvel_fixture"], f"files beside the program after {case}")
            equal(error_text(wd.invoke(s, "updater.install"), f"install after {case}"),
                  "no update has been downloaded", f"install after {case}")
        equal(program.read_bytes() == original, True, "the installed program is unchanged")
    huge.unlink()


@flow
def a_download_that_trickles_ends(programs):
    srv = server(programs)
    program = installed_copy(programs, "trickle")
    original = program.read_bytes()
    with wd.launch(program) as s:
        harness.require_command(s, "fixture_point_updater")
        point_at(s, srv, "trickle")
        ok_value(wd.invoke(s, "updater.check"), "check trickle")
        # 16 bytes every 5 s, each of which keeps the transfer's read waiting: the program's window
        # of 30 s ends it, well within 150 s (at the usual limit).
        started = time.monotonic()
        s.execute("window.__trickle = null; window.norvelHost.invoke('updater.download')"
                  ".then(v => window.__trickle = {ok: true, value: v}, e => window.__trickle = {ok: false, error: e})")
        harness.wait_until(lambda: len(os.listdir(program.parent)) > 1, "no package being stored beside the program")
        equal(error_text(wd.invoke(s, "updater.check"), "check during the download"),
              "another update operation is still running", "check during the download")
        result = harness.wait_until(lambda: s.execute("return window.__trickle"), "the trickled download's answer",
                                    limit=2.5 * harness.LIMIT)
        took = time.monotonic() - started
        failed = error_text(result, "download trickle")
        print(f"     trickle: answered after {took:.1f} s: {failed!r}")
        equal(failed, "update download failed: the server sent less than 1 KiB in 30 s", "the trickle's answer")
        equal(sorted(os.listdir(program.parent)), ["norvel_fixture"], "files beside the program after the trickle")
        equal(program.read_bytes() == original, True, "the installed program after the trickle")
        found = ok_value(wd.invoke(s, "updater.check"), "check after the trickle")
        equal((found["available"], found["version"]), (True, "0.8.0"), "check after the trickle")


def process_state(pid):
    """The state letter of a process ("Z" for one that has ended but is not yet reaped), or None."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return text[text.rindex(")") + 2]


@flow
def a_download_running_at_quit_is_cancelled(programs):
    srv = server(programs)
    program = installed_copy(programs, "quit")
    original = program.read_bytes()
    with wd.launch(program) as s:
        harness.require_command(s, "fixture_point_updater")
        pid = program_pid()
        point_at(s, srv, "slow")
        ok_value(wd.invoke(s, "updater.check"), "check slow")
        s.execute("window.__progress = []; window.norvelHost.listen('updater:progress', e => window.__progress.push(e.payload));"
                  "window.norvelHost.invoke('updater.download')")
        s.wait_for("return window.__progress.some(p => p.downloaded > 0)")
        staged = [n for n in os.listdir(program.parent) if n != "norvel_fixture"]
        check(staged, "no package being stored beside the program")

        window = harness.x11_window("Norvel")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
        harness.wait_until(lambda: process_state(pid) in (None, "Z"),
                           "the program did not end after Quit during a download")
        equal(sorted(os.listdir(program.parent)), ["norvel_fixture"], "files beside the program after Quit")
        equal(program.read_bytes() == original, True, "the installed program after Quit during a download")


@flow
def a_good_update_installs_and_the_program_restarts_into_it(programs):
    srv = server(programs)
    program = installed_copy(programs, "good")
    original = program.read_bytes()
    with wd.launch(program) as s:
        harness.require_command(s, "fixture_point_updater")
        pid = program_pid()
        point_at(s, srv, "good")
        found = ok_value(wd.invoke(s, "updater.check"), "check")
        equal(found, {"available": True, "currentVersion": "0.7.0", "version": "0.8.0", "date": "2026-12-01T00:00:00Z",
                      "body": "the good case"}, "check of a newer version")

        s.execute("window.__progress = []; window.norvelHost.listen('updater:progress', e => window.__progress.push(e.payload))")
        equal(ok_value(wd.invoke(s, "updater.download"), "download"), None, "download answer")
        progress = s.execute("return window.__progress")
        check(progress, "no updater:progress events")
        total = len(srv.package)
        equal(progress[-1], {"downloaded": total, "total": total}, "the last progress event")
        check(all(p["total"] == total for p in progress), f"the total of every event: {progress[:3]}")
        check([p["downloaded"] for p in progress] == sorted(p["downloaded"] for p in progress),
              "downloaded bytes never go back")
        # Downloaded, not yet installed: the program is still the old one.
        equal(program.read_bytes() == original, True, "the installed program before install")

        equal(ok_value(wd.invoke(s, "updater.install"), "install"), None, "install answer")
        equal(program.read_bytes() == srv.package, True, "the installed program is the package")
        equal(sorted(os.listdir(program.parent)), ["norvel_fixture"], "files beside the program after install")
        check(os.access(program, os.X_OK), "the installed program is executable")
        # The running process still runs the old file until it restarts.
        exe = Path(f"/proc/{pid}/exe")
        check(not exe.read_bytes().endswith(MARKER), "the running program before the restart")

        harness.restart_from_page(s, pid)
        equal(os.readlink(exe), str(program), "the executable of the restarted program")
        equal(exe.read_bytes() == srv.package, True, "the restarted program runs the package")
        equal(program_pid(), pid, "pid of the restarted program's window")
        # Its page answers again, through a driver attached to the restarted program.
        environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        target = next(e for e in environ if e.startswith(b"WEBKIT_INSPECTOR_SERVER=")).split(b"=", 1)[1].decode()
        with wd.attach(target) as again:
            harness.wait_loaded(again)
            equal(ok_value(wd.invoke(again, "window.title"), "title after the restart"), "Norvel",
                  "the restarted program's page answers")


if __name__ == "__main__":
    try:
        harness.main()
    finally:
        if _server is not None:
            _server.close()
