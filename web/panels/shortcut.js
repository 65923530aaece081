// The settings form of the quick-note shortcut.
"use strict";

function wireShortcutPanel(section) {
  const form = section.querySelector("form");
  const input = section.querySelector("[name=shortcut]");
  const off = section.querySelector(".off");
  const status = section.querySelector(".status");
  if (!host) {
    status.textContent = "The shortcut needs the desktop host.";
    return;
  }
  function show(current) {
    input.value = current || "";
    status.textContent = current ? "Press " + current + " anywhere to write a quick note." : "No quick-note shortcut.";
  }
  async function set(value) {
    try {
      await host.invoke("set_quick_note_shortcut", {shortcut: value});
    } catch (error) {
      status.textContent = String(error);
      return;
    }
    show(await host.invoke("get_quick_note_shortcut", {}));
  }
  form.addEventListener("submit", event => {
    event.preventDefault();
    const typed = input.value.trim();
    set(typed === "" ? null : typed);
  });
  off.addEventListener("click", () => set(null));
  host.invoke("get_quick_note_shortcut", {}).then(show);
}
