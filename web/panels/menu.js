// The main page's menu panel: the "norvel4:menu" ids this window receives, and the file the host
// set aside for it (a window opened to show a file takes it once, right after it starts).
"use strict";
(function () {
  const list = document.getElementById("menu-events");
  const opened = document.getElementById("opened-file");
  if (!list || !opened) return;
  if (!host) {
    opened.textContent = "needs the desktop host";
    return;
  }

  host.listen("norvel4:menu", event => {
    const id = event && event.payload !== undefined ? event.payload : event;
    const empty = list.querySelector(".empty");
    if (empty) empty.remove();
    const item = document.createElement("li");
    item.className = "menu-id";
    item.textContent = typeof id === "string" ? id : JSON.stringify(id);
    list.prepend(item);
    while (list.children.length > 50) list.lastChild.remove();
  });

  // The window that asked for this one may set the file aside just after this page started, so
  // a null answer is asked again a few times shortly after; "data-asked" tells when it stopped.
  async function takeOpenedFile(triesLeft) {
    let path = null;
    try { path = await host.invoke("take_opened_file"); } catch (_) { /* shown as none */ }
    if (path !== null) {
      opened.textContent = path;
      opened.classList.add("taken");
    } else if (triesLeft > 0) {
      setTimeout(() => takeOpenedFile(triesLeft - 1), 150);
      return;
    }
    opened.dataset.asked = "done";
  }
  takeOpenedFile(3);
})();
