"""Zip export, git status, and opening and revealing with the desktop, through the real bridge."""

import contextlib
import os
import subprocess
import time
import zipfile

import harness
from harness import check, equal, error_text, flow, ok_value
import webdriver as wd


@contextlib.contextmanager
def path_first(folder):
    """Puts `folder` first on PATH for the programs started inside the block."""
    saved = os.environ.get("PATH", "")
    os.environ["PATH"] = f"{folder}:{saved}"
    try:
        yield
    finally:
        os.environ["PATH"] = saved


@flow
def zip_export_through_the_bridge(programs):
    vault = programs.scratch / "Field Notes"
    (vault / "sub").mkdir(parents=True)
    (vault / ".git").mkdir()
    (vault / "a.md").write_text("# A\n")
    (vault / "sub" / "b.md").write_text("# B\n" * 100)
    (vault / ".git" / "HEAD").write_text("ref: refs/heads/main\n")
    (vault / "draft.md.ntmp").write_text("half saved\n")
    # A link out of the vault, as to a key beside it, is passed over.
    (programs.scratch / "id_rsa").write_text("secret key\n")
    (vault / "key.md").symlink_to("../id_rsa")
    with wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        harness.require_command(s, "vault_export_zip")
        archive = ok_value(wd.invoke(s, "vault_export_zip", {"vault": str(vault)}), "vault_export_zip")
        equal(os.path.basename(archive), "Field Notes notes.zip", "the archive's name")
        check(archive.startswith(os.environ["XDG_CACHE_HOME"] + "/"), f"the archive is in the cache folder: {archive}")
        with zipfile.ZipFile(archive) as z:
            equal(sorted(z.namelist()), ["a.md", "sub/b.md"], "the archive's entries")
            equal(z.read("sub/b.md").decode(), "# B\n" * 100, "an entry's content")
            equal({i.date_time for i in z.infolist()}, {(1980, 1, 1, 0, 0, 0)}, "the entries' time")

        empty = programs.scratch / "only hidden"
        (empty / ".obsidian").mkdir(parents=True)
        (empty / ".obsidian" / "x.md").write_text("x\n")
        equal(error_text(wd.invoke(s, "vault_export_zip", {"vault": str(empty)}), "a vault with nothing visible"),
              "no notes to export", "the answer for nothing to export")
        check(not os.path.exists(os.path.join(os.path.dirname(archive), "only hidden notes.zip")),
              "no archive left for nothing to export")
        missing = str(programs.scratch / "missing")
        equal(error_text(wd.invoke(s, "vault_export_zip", {"vault": missing}), "a missing vault"),
              f"vault is not a directory: {missing}", "the answer for a missing vault")


@flow
def git_status_through_the_bridge(programs):
    repo = programs.scratch / "repo"
    notes = repo / "notes"
    notes.mkdir(parents=True)
    (notes / "kept.md").write_text("kept\n")
    (notes / "same.md").write_text("same\n")
    (repo / "top.md").write_text("top\n")
    git = ["git", "-C", str(repo), "-c", "user.name=Test", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main"]
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "init"], ["checkout", "-q", "-b", "topic"]):
        subprocess.run(git + args, check=True, env=env)
    # A filter driver of the repository's own configuration never runs: it would leave a marker.
    marker = programs.scratch / "filter-ran"
    subprocess.run(git + ["config", "filter.x.clean", f"touch '{marker}'; cat"], check=True, env=env)
    (repo / ".git" / "info" / "attributes").write_text("*.md filter=x\n")
    (notes / "kept.md").write_text("changed\n")
    # Written again with the same text: git must read it (through the filter) to see it unchanged.
    time.sleep(1.1)
    (notes / "same.md").write_text("same\n")
    (notes / "new.md").write_text("new\n")
    (repo / "top.md").write_text("changed outside the vault\n")
    with wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        harness.require_command(s, "vault_git_status")
        status = ok_value(wd.invoke(s, "vault_git_status", {"vault": str(notes)}), "vault_git_status")
        equal(status, {"branch": "topic", "changed": ["kept.md", "new.md"]}, "the vault's git status")
        equal(marker.exists(), False, "the repository's clean filter ran")
        plain = programs.scratch / "plain folder"
        plain.mkdir()
        equal(ok_value(wd.invoke(s, "vault_git_status", {"vault": str(plain)}), "vault_git_status outside git"),
              {"branch": "", "changed": []}, "the status of a folder outside any repository")


@flow
def git_status_keeps_the_users_lfs_driver(programs):
    """git-lfs set up as usual: an image it keeps is unchanged after a touch, also in a vault whose
    own configuration redefines the driver (which must not run)."""
    subprocess.run(["git", "lfs", "install"], check=True, capture_output=True)  # into this run's HOME
    marker = programs.scratch / "lfs-driver-ran"
    vaults = {"lfs as set up": [], "lfs redefined": [["filter.lfs.clean", f"touch '{marker}'; cat"],
                                                     ["filter.lfs.process", f"touch '{marker}'"]]}
    for name, own in vaults.items():
        repo = programs.scratch / name
        git = ["git", "-C", str(repo), "-c", "user.name=Test", "-c", "user.email=t@example.com"]
        subprocess.run(["git", "init", "-q", "-b", "main", str(repo)], check=True)
        (repo / ".gitattributes").write_text("*.png filter=lfs diff=lfs merge=lfs -text\n")
        (repo / "image.png").write_bytes(b"\x89PNG\r\n")
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "init"], check=True)
        for key, value in own:
            subprocess.run(git + ["config", key, value], check=True)
        later = time.time() + 3600
        os.utime(repo / "image.png", (later, later))
    with wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        harness.require_command(s, "vault_git_status")
        for name in vaults:
            status = ok_value(wd.invoke(s, "vault_git_status", {"vault": str(programs.scratch / name)}), name)
            equal(status, {"branch": "main", "changed": []}, f"the status of {name}")
        equal(marker.exists(), False, "the vault's own lfs driver ran")


@flow
def open_and_reveal_through_the_bridge(programs):
    bin_dir = programs.scratch / "bin"
    bin_dir.mkdir()
    log = programs.scratch / "opened.log"
    opener = bin_dir / "xdg-open"
    opener.write_text(f"#!/bin/sh\necho \"$#:$1\" >> '{log}'\nexit ${{NORVEL_TEST_OPEN_EXIT:-0}}\n")
    opener.chmod(0o755)
    vault = programs.scratch / "vault"
    vault.mkdir()
    (vault / "picture.png").write_bytes(b"\x89PNG")
    (vault / "install.SH").write_text("echo hi\n")

    def calls():
        text = log.read_text() if log.exists() else ""
        log.unlink(missing_ok=True)
        return text.splitlines()

    with path_first(bin_dir), wd.launch(programs.norvel) as s:
        harness.wait_loaded(s)
        harness.require_command(s, "vault_open")
        real = os.path.realpath(vault)
        equal(ok_value(wd.invoke(s, "vault_open", {"vault": str(vault), "path": "picture.png"}), "vault_open"),
              None, "vault_open's answer")
        equal(calls(), [f"1:{real}/picture.png"], "the file handed to xdg-open")
        ok_value(wd.invoke(s, "vault_open", {"vault": str(vault), "path": "install.SH"}), "vault_open of a script")
        equal(calls(), [f"1:{real}"], "a script's folder handed over instead")
        equal(ok_value(wd.invoke(s, "vault_reveal", {"vault": str(vault)}), "vault_reveal"), None, "vault_reveal's answer")
        equal(calls(), [f"1:{real}"], "the folder handed to xdg-open")
        equal(error_text(wd.invoke(s, "vault_open", {"vault": str(vault), "path": "../outside.md"}), "a path with .."),
              "path traversal blocked", "the guard's answer")
        equal(error_text(wd.invoke(s, "vault_open", {"vault": str(vault), "path": "missing.md"}), "a missing file"),
              "file unavailable: No such file or directory (os error 2)", "the answer for a missing file")
        equal(error_text(wd.invoke(s, "vault_reveal", {"vault": str(vault / "picture.png")}), "a file to reveal"),
              "not a folder", "the answer for revealing a file")
        equal(calls(), [], "nothing handed over for refused calls")

    os.environ["NORVEL_TEST_OPEN_EXIT"] = "3"
    try:
        with path_first(bin_dir), wd.launch(programs.norvel) as s:
            harness.wait_loaded(s)
            equal(error_text(wd.invoke(s, "vault_reveal", {"vault": str(vault)}), "a failing xdg-open"),
                  "open failed", "the answer when xdg-open exits with 3")
    finally:
        del os.environ["NORVEL_TEST_OPEN_EXIT"]


if __name__ == "__main__":
    harness.main()
