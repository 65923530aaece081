"""The application menu: accelerators typed into a page, the native items, the standard items."""

import subprocess
import time

import harness
from harness import check, equal, flow, ok_value
import webdriver as wd


def menu_ids(session):
    """The "norvel4:menu" ids the stand-in page of the current window received, oldest first."""
    return session.execute(
        "return Array.from(document.querySelectorAll('#menu-events .menu-id'), li => li.textContent).reverse()")


def label(session):
    return ok_value(wd.invoke(session, "fixture_window_label"), "label of the window")


def keys(window, *combos):
    """Types key combinations into an X window, as a user at the keyboard would."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    for combo in combos:
        subprocess.run(["xdotool", "key", "--clearmodifiers", combo], check=True)


def main_x_window():
    """The first-made visible window titled Norvel (the X server lists windows oldest first)."""
    return harness.x11_window("Norvel")


# Keys as xdotool names them, and the id each sends to the pages.
ACCELERATORS = [
    ("ctrl+b", "fmt:bold"),
    ("ctrl+shift+1", "fmt:h1"),
    ("ctrl+0", "fmt:p"),
    ("ctrl+shift+period", "fmt:quote"),
    ("ctrl+shift+8", "fmt:bullet"),
    ("ctrl+backslash", "toggle-sidebar"),
    ("ctrl+bracketleft", "back"),
    ("ctrl+comma", "settings"),
    ("ctrl+slash", "shortcuts"),
    ("ctrl+shift+s", "save-as:md"),
    ("ctrl+alt+e", "export-word"),
    ("ctrl+s", "save"),
]


@flow
def accelerators_reach_every_window(programs):
    with harness.loaded_session(programs.fixture) as (s, main):
        window = main_x_window()
        time.sleep(1.0)  # the page's own start-up calls are over
        # "New Window" is native: it opens main-1 and tells no page.
        keys(window, "ctrl+shift+n")
        handles = s.wait_for_handles(2)
        (other,) = set(handles) - {main}
        s.switch_to(other)
        harness.wait_loaded(s)
        equal(label(s), "main-1", "label of the window that New Window opened")
        s.wait_for("return !!document.querySelector('#menu-events')")
        time.sleep(0.5)

        keys(window, *(combo for combo, _ in ACCELERATORS))
        expected = [menu_id for _, menu_id in ACCELERATORS]
        for handle, name in ((main, "main"), (other, "main-1")):
            s.switch_to(handle)
            harness.wait_until(lambda: len(menu_ids(s)) >= len(expected), f"menu ids received by {name}: "
                                                                           f"{menu_ids(s)}, expected {expected}")
            equal(menu_ids(s), expected, f"menu ids received by {name}")


@flow
def quick_capture_accelerator_opens_the_capture_window(programs):
    with harness.loaded_session(programs.fixture) as (s, main):
        keys(main_x_window(), "ctrl+alt+n")
        s.wait_for_handles(2)
        harness.switch_to_page(s, "/app/capture.html")
        harness.wait_loaded(s)
        # The capture window has no menu bar: its page has the whole window.
        equal(s.execute("return [innerWidth, innerHeight]"), [420, 270], "inner size of the capture page")
        s.switch_to(main)
        time.sleep(0.3)
        equal(menu_ids(s), [], "menu ids after Quick Capture")
        # The main window's bar sits above its page, inside the window's 1100 x 720.
        height = s.execute("return innerHeight")
        check(600 < height < 720, f"page height under the menu bar: {height}")


@flow
def copy_and_paste_in_a_text_field(programs):
    with wd.launch(programs.fixture) as s:
        harness.wait_loaded(s)
        window = main_x_window()
        s.execute("const f = document.getElementById('command'); f.value = 'copied through the menu';"
                  "f.focus(); f.select();")
        keys(window, "ctrl+c")
        s.execute("const a = document.getElementById('args'); a.value = ''; a.focus();")
        keys(window, "ctrl+v")
        s.wait_for("return document.getElementById('args').value === 'copied through the menu'")
        # Select All, Cut, then Paste twice: the editing items act on the focused field.
        keys(window, "ctrl+a", "ctrl+x")
        s.wait_for("return document.getElementById('args').value === ''")
        keys(window, "ctrl+v", "ctrl+v")
        s.wait_for("return document.getElementById('args').value === "
                   "'copied through the menucopied through the menu'")
        equal(menu_ids(s), [], "menu ids after the editing keys")


def visible(title):
    return sorted(harness.visible_windows(title), key=int)


def choose_in_norvel_menu(window, position):
    """Opens the first submenu ("Norvel") of the window's bar from the keyboard and chooses the
    item at `position` (1 = About; separators are skipped)."""
    keys(window, "F10", *(["Down"] * position), "Return")


def wait_visible(title, count):
    harness.wait_until(lambda: len(visible(title)) == count,
                       lambda: f"{len(visible(title))} visible windows titled {title!r}, expected {count}")
    return visible(title)


@flow
def about_hide_and_show_all(programs):
    with wd.launch(programs.fixture) as s:
        harness.wait_loaded(s)
        ok_value(wd.invoke(s, "fixture_main_window"), "opening main-1")
        main, other = wait_visible("Norvel", 2)  # the older window is "main"
        time.sleep(0.5)
        choose_in_norvel_menu(main, 1)
        about = harness.x11_window("About Norvel")
        keys(about, "Escape")
        wait_visible("About Norvel", 0)
        choose_in_norvel_menu(main, 4)  # Hide
        equal(wait_visible("Norvel", 1), [other], "windows shown after Hide in main")
        choose_in_norvel_menu(other, 6)  # Show All
        equal(wait_visible("Norvel", 2), [main, other], "windows shown after Show All")
        choose_in_norvel_menu(other, 5)  # Hide Others
        equal(wait_visible("Norvel", 1), [other], "windows shown after Hide Others in main-1")


@flow
def quit_ends_the_program_with_status_0(programs):
    with harness.started_program(programs.norvel) as program:
        window = harness.x11_window("Norvel")
        time.sleep(0.5)
        keys(window, "ctrl+q")
        equal(harness.exit_status(program, "Quit"), 0, "exit status after Quit")


if __name__ == "__main__":
    harness.main()
