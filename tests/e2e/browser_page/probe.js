// Does what the front end does on its socket and writes every outcome into
// the page, one line each, for the test to read from the page's DOM.
"use strict";

const lines = [];
function note(text) {
  lines.push(text);
  const log = document.getElementById("log");
  if (log) log.textContent = lines.join("\n") + "\n";
}

document.addEventListener("securitypolicyviolation", (e) => {
  note("violation " + e.effectiveDirective + " " + (e.blockedURI || "-"));
});

function run() {
  const params = new URLSearchParams(location.search);
  const token = params.get("token") || "";
  const socketHost = params.get("socket") || location.host;
  const other = params.get("other");
  if (other) {
    fetch(other).then(() => note("fetch other origin answered"), () => note("fetch other origin failed"));
  }
  const socket = new WebSocket("ws://" + socketHost + "/ws?token=" + encodeURIComponent(token));
  socket.onopen = () => {
    note("open");
    socket.send(JSON.stringify({ id: 1, method: "noSuchMethod", params: {} }));
    socket.send("not json");
  };
  let replies = 0;
  socket.onmessage = (event) => {
    // The server pushes its tunnel list on its own; only replies count here.
    if (JSON.parse(event.data).event !== undefined) return;
    note("reply " + event.data);
    if (++replies === 2) socket.close(1000);
  };
  socket.onerror = () => note("error");
  socket.onclose = (event) => {
    note("close " + event.code);
    note("done");
    finished = true;
  };
}

// A headless browser's virtual time stands still only while a fetch is in
// flight, not while a socket waits: one fetch after another keeps the page
// alive in real time until the socket has closed.
let finished = false;
function keepAlive() {
  if (!finished) fetch("/health", { cache: "no-store" }).finally(keepAlive);
}

document.addEventListener("DOMContentLoaded", () => {
  keepAlive();
  run();
});
