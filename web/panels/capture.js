// The main page's side of quick capture: the vault folder quick notes go into (kept where the
// capture page can read it), and the note a capture window handed over.
"use strict";

const CAPTURE_VAULT_KEY = "norvel.captureVault";
window.captureEvents = 0;

function wireCapturePanel(section) {
  const form = section.querySelector("form");
  const input = section.querySelector("[name=capture-vault]");
  const status = section.querySelector(".status");
  const note = section.querySelector(".captured");
  input.value = localStorage.getItem(CAPTURE_VAULT_KEY) || "";
  form.addEventListener("submit", event => {
    event.preventDefault();
    const vault = input.value.trim();
    if (vault) localStorage.setItem(CAPTURE_VAULT_KEY, vault);
    else localStorage.removeItem(CAPTURE_VAULT_KEY);
    status.textContent = vault ? "Quick notes go into " + vault : "No folder for quick notes.";
  });
  if (!host) return;

  async function takeNote() {
    let id;
    try {
      id = await host.invoke("take_capture_note", {});
    } catch (_) {
      return;  // only the window "main" takes notes
    }
    if (id === null || id === undefined) return;
    note.dataset.path = id;
    note.querySelector(".path").textContent = id;
    const vault = localStorage.getItem(CAPTURE_VAULT_KEY);
    const text = note.querySelector(".text");
    try {
      const read = await host.invoke("vault_read", {vault, path: id});
      text.textContent = read.markdown;
    } catch (error) {
      text.textContent = "Could not read the note: " + error;
    }
  }

  // Listen first, then take once: a note handed over before the listener was in place waits.
  host.listen("norvel4:capture-note-ready", () => {
    window.captureEvents += 1;
    takeNote();
  }).then(takeNote);
}
