// What the stand-in pages share: host detection and a form that calls a command by name.
"use strict";

const host = window.norvelHost || null;

// Shows in the badge whether the page runs inside the program.
function showHost(badge) {
  badge.textContent = host ? "desktop host" : "no host bridge";
  badge.classList.toggle("absent", !host);
  badge.title = host ? "window.norvelHost is present" : "window.norvelHost is absent: commands cannot be called";
}

// A readable form of an answer: JSON as text, raw bytes by their length and first bytes.
function describeAnswer(value) {
  if (value instanceof ArrayBuffer) {
    const head = Array.from(new Uint8Array(value, 0, Math.min(16, value.byteLength)),
                            b => b.toString(16).padStart(2, "0")).join(" ");
    return `ArrayBuffer, ${value.byteLength} bytes${head ? ": " + head + (value.byteLength > 16 ? " …" : "") : ""}`;
  }
  const text = JSON.stringify(value === undefined ? null : value, null, 2);
  return text.length > 4000 ? text.slice(0, 4000) + " …" : text;
}

function showAnswer(out, kind, text) {
  out.className = "answer " + kind;
  out.textContent = text;
}

// Wires a form with a command name, its JSON arguments and an answer box.
function wireCommandForm(form) {
  const name = form.querySelector("[name=command]");
  const args = form.querySelector("[name=args]");
  const out = form.querySelector(".answer");
  const submit = form.querySelector("button[type=submit]");
  if (!host) {
    submit.disabled = true;
    showAnswer(out, "", "Commands need the desktop host, which this page does not have.");
    return;
  }
  showAnswer(out, "", "The answer or the error shows here.");
  form.addEventListener("submit", async event => {
    event.preventDefault();
    let parsed;
    try {
      parsed = args.value.trim() === "" ? {} : JSON.parse(args.value);
    } catch (e) {
      showAnswer(out, "error", "The arguments are not JSON: " + e.message);
      return;
    }
    showAnswer(out, "", "…");
    const started = performance.now();
    try {
      const value = await host.invoke(name.value.trim(), parsed);
      showAnswer(out, "ok", describeAnswer(value) + `\n(${(performance.now() - started).toFixed(2)} ms)`);
    } catch (error) {
      showAnswer(out, "error", typeof error === "string" ? error : String(error));
    }
  });
}
