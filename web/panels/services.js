// The desktop-services panel of the stand-in main page: each button calls one host service and
// shows its answer, so that a person can see the services work.
"use strict";
(function () {
  const panel = document.getElementById("services");
  const out = document.getElementById("services-answer");
  if (!panel) return;
  const host = window.norvelHost;
  const show = (text) => { out.textContent = text; };
  if (!host) {
    for (const b of panel.querySelectorAll("button")) b.disabled = true;
    show("The desktop services need the desktop host.");
    return;
  }
  const calls = {
    message: () => host.invoke("dialog.message", {title: "Norvel", message: "Hello from the desktop.", buttons: "OkCancel"}),
    open: () => host.invoke("dialog.open", {title: "Open a note", filters: [{name: "Notes", extensions: ["md", "txt"]}]}),
    notify: () => {
      const n = new Notification("Norvel", {body: "A notification from the stand-in page.", data: {from: "panel"}});
      n.onclick = (e) => show("notification clicked: " + e.action);
      n.onclose = (e) => show("notification closed: " + e.reason);
      return n.ready.then(() => "notification " + n.id);
    },
    update: () => host.invoke("updater.check", {}),
  };
  panel.addEventListener("click", async (event) => {
    const name = event.target && event.target.dataset && event.target.dataset.service;
    if (!name || !calls[name]) return;
    show("…");
    try {
      const answer = await calls[name]();
      show(typeof answer === "string" ? answer : JSON.stringify(answer, null, 2));
    } catch (error) {
      show("Error: " + error);
    }
  });
})();
