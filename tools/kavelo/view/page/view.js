// kavelo view's page: one panel per camera, its state polled each second, its controls built from
// the camera's own list. The pictures of every camera come over one connection (/api/pictures),
// so that many cameras and many tabs do not use up the few connections a browser opens to one
// server. Every request carries the viewer's token in a header, which no other site's page can
// send; the page shows what the camera reads back, or the reason it refused.
//
// The token comes in the URL kavelo view printed; the page keeps it in this tab's session storage
// (which no page of another origin, another port included, can read) and takes it out of the
// address bar, so that a reload of the tab keeps working.
"use strict";

const TOKEN_KEY = "kavelo-view-token";

function takeToken() {
  const given = new URLSearchParams(window.location.search).get("token");
  if (given) {
    window.sessionStorage.setItem(TOKEN_KEY, given);
    window.history.replaceState(null, "", "/");
  }
  return window.sessionStorage.getItem(TOKEN_KEY) || "";
}

const token = takeToken();
const panels = new Map();

async function ask(path, options = {}) {
  const headers = Object.assign({ "X-Kavelo-Token": token }, options.headers || {});
  const response = await fetch(path, Object.assign({ cache: "no-store" }, options, { headers: headers }));
  const text = await response.text();
  let body = null;
  try { body = JSON.parse(text); } catch (e) { body = null; }
  if (!response.ok) {
    throw new Error(body && body.error ? body.error : response.status + " " + response.statusText);
  }
  return body;
}

function change(path, body, type = "application/json") {
  return ask(path, { method: "POST", headers: { "Content-Type": type }, body: body });
}

// A file of the viewer's saved under `name`: fetched with the token, then handed to the browser.
async function download(path, name, error) {
  error.textContent = "";
  try {
    const response = await fetch(path, { cache: "no-store", headers: { "X-Kavelo-Token": token } });
    if (!response.ok) {
      let reason = response.status + " " + response.statusText;
      try { reason = (await response.json()).error || reason; } catch (e) { /* the status says it */ }
      throw new Error(reason);
    }
    const url = URL.createObjectURL(await response.blob());
    const link = element("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  } catch (failure) {
    error.textContent = failure.message;
  }
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function valueText(control) {
  const unit = control.unit ? " " + control.unit : "";
  return control.label ? control.label : String(control.value) + unit;
}

// The input of one control: a switch for 0/1, a menu where every value has a label, else a slider.
function inputFor(control) {
  if (control.minimum === 0 && control.maximum === 1 && control.step === 1) {
    const input = element("input", "value-input");
    input.type = "checkbox";
    input.checked = control.value === 1;
    return input;
  }
  if (control.labels.length > 0) {
    const menu = element("select", "value-input");
    for (const entry of control.labels) {
      const option = element("option", "", entry.label);
      option.value = entry.value;
      menu.append(option);
    }
    menu.value = control.value;
    return menu;
  }
  const input = element("input", "value-input");
  input.type = "range";
  input.min = control.minimum;
  input.max = control.maximum;
  input.step = control.step > 0 ? control.step : 1;
  input.value = control.value;
  return input;
}

function inputValue(input) {
  return input.type === "checkbox" ? (input.checked ? 1 : 0) : Number(input.value);
}

function showControls(panel, controls) {
  const list = panel.node.querySelector(".controls");
  // The control the user is on keeps the focus (the arrow keys go on moving its slider).
  const active = document.activeElement;
  const focused = active && list.contains(active) ? active.closest(".control").dataset.control : null;
  list.replaceChildren();
  for (const control of controls) {
    const row = element("div", "control" + (control.read_only ? " read-only" : ""));
    row.dataset.control = control.name;
    const name = element("span", "name", control.name.replace(/_/g, " "));
    const range = "range " + control.minimum + " to " + control.maximum + ", step " + control.step +
      (control.default !== null ? ", default " + control.default : "");
    name.title = control.read_only
      ? range + "; read-only" + (control.mode_control ? " while " + control.mode_control + " holds its value" : "")
      : range;
    const input = inputFor(control);
    input.disabled = control.read_only;
    input.setAttribute("aria-label", control.name);
    // A menu shows its value's label itself.
    const shown = element("span", "shown", input.tagName === "SELECT" ? "" : valueText(control));
    const error = element("span", "error");
    input.addEventListener("input", () => {
      if (input.type === "range") shown.textContent = input.value;
    });
    input.addEventListener("change", () => writeControl(panel, control.name, inputValue(input), error));
    row.append(name, input, shown, error);
    list.append(row);
    if (control.name === focused) input.focus();
  }
}

async function writeControl(panel, name, value, error) {
  error.textContent = "";
  try {
    const answer = await change(panel.base + "/control", JSON.stringify({ name: name, value: value }));
    showControls(panel, answer.controls);
  } catch (failure) {
    // The camera's value as it reads now, beside the reason it refused this one.
    await loadControls(panel);
    const row = panel.node.querySelector('.control[data-control="' + CSS.escape(name) + '"] .error');
    (row || error).textContent = failure.message;
  }
}

// The controls as the camera reads them; `keepError`: the reason of a refusal just shown stays.
async function loadControls(panel, keepError = false) {
  const error = panel.node.querySelector(".controls-error");
  try {
    const answer = await ask(panel.base + "/controls");
    showControls(panel, answer.controls);
    if (!keepError) error.textContent = "";
  } catch (failure) {
    error.textContent = failure.message;
  }
}

function describe(value) {
  if (value === null || value === undefined) return "—";
  if (typeof value === "object") {
    return Object.entries(value).map(([key, part]) => key + ": " + describe(part)).join(", ");
  }
  return String(value);
}

async function loadInfo(panel) {
  const list = panel.node.querySelector(".info");
  try {
    const answer = await ask(panel.base + "/info");
    list.replaceChildren();
    for (const [key, value] of Object.entries(answer.info || {})) {
      list.append(element("dt", "", key.replace(/_/g, " ")), element("dd", "", describe(value)));
    }
    for (const missing of answer.unavailable || []) {
      list.append(element("dt", "", missing.field.replace(/_/g, " ")), element("dd", "unavailable", "unavailable: " + missing.reason));
    }
  } catch (failure) {
    list.replaceChildren(element("dd", "error", failure.message));
  }
}

// One picture of camera `index`: a JPEG's bytes, shown in its panel.
function showPicture(index, bytes) {
  const panel = panels.get(index);
  if (!panel) return;
  const url = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
  const before = panel.pictureUrl;
  panel.pictureUrl = url;
  panel.picture.src = url;
  panel.picture.dataset.pictures = String(Number(panel.picture.dataset.pictures) + 1);
  if (before) URL.revokeObjectURL(before);
}

// The pictures of every camera, over one connection: each a head of 8 bytes (the camera's index
// and the JPEG's length, 4 bytes each, most significant first), then the JPEG. Taken again a
// second after the stream ends or fails.
async function playPictures() {
  for (;;) {
    try {
      const response = await fetch("/api/pictures", { cache: "no-store", headers: { "X-Kavelo-Token": token } });
      if (!response.ok) throw new Error(response.status + " " + response.statusText);
      const reader = response.body.getReader();
      let held = new Uint8Array(0);
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const joined = new Uint8Array(held.length + value.length);
        joined.set(held);
        joined.set(value, held.length);
        held = joined;
        let at = 0;
        while (held.length - at >= 8) {
          const head = new DataView(held.buffer, held.byteOffset + at, 8);
          const size = head.getUint32(4);
          if (held.length - at - 8 < size) break;
          showPicture(head.getUint32(0), held.subarray(at + 8, at + 8 + size));
          at += 8 + size;
        }
        held = held.slice(at);
      }
    } catch (failure) {
      // Taken again below.
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

function makePanel(camera) {
  const node = document.getElementById("camera-template").content.firstElementChild.cloneNode(true);
  const panel = { node: node, base: "/api/cameras/" + camera.index, state: camera.state, pictureUrl: null,
                  picture: node.querySelector(".picture") };
  node.dataset.camera = camera.index;
  node.querySelector(".title").textContent = camera.describe;
  const formats = node.querySelector(".format");
  for (const format of camera.formats) {
    const option = element("option", "", format.label);
    option.value = format.index;
    formats.append(option);
  }
  formats.value = camera.format;
  formats.addEventListener("change", async () => {
    const error = node.querySelector(".format-error");
    error.textContent = "";
    try {
      await change(panel.base + "/format", JSON.stringify({ index: Number(formats.value) }));
    } catch (failure) {
      error.textContent = failure.message;
    }
  });
  const named = "camera-" + camera.index;
  const formatError = node.querySelector(".format-error");
  node.querySelector(".snapshot-png").addEventListener("click",
    () => download(panel.base + "/snapshot.png", named + ".png", formatError));
  node.querySelector(".snapshot-jpg").addEventListener("click",
    () => download(panel.base + "/snapshot.jpg", named + ".jpg", formatError));
  node.querySelector(".save").addEventListener("click",
    () => download(panel.base + "/controls.json", named + "-controls.json", node.querySelector(".controls-error")));
  node.querySelector(".reset").addEventListener("click", async () => {
    const error = node.querySelector(".controls-error");
    error.textContent = "";
    try {
      showControls(panel, (await change(panel.base + "/controls/reset", "{}")).controls);
    } catch (failure) {
      error.textContent = failure.message;
      loadControls(panel, true);
    }
  });
  node.querySelector(".load-file").addEventListener("change", async (event) => {
    const error = node.querySelector(".controls-error");
    const file = event.target.files[0];
    event.target.value = "";
    if (!file) return;
    error.textContent = "";
    try {
      showControls(panel, (await change(panel.base + "/controls/load", await file.text())).controls);
    } catch (failure) {
      error.textContent = file.name + ": " + failure.message;
      loadControls(panel, true);
    }
  });
  panels.set(camera.index, panel);
  document.getElementById("cameras").append(node);
  loadControls(panel);
  loadInfo(panel);
  return panel;
}

function showState(panel, camera) {
  const node = panel.node;
  node.classList.toggle("gone", camera.state === "gone");
  node.classList.toggle("failed", camera.state === "failed");
  node.querySelector(".state").textContent = camera.state;
  node.querySelector(".away").textContent = camera.state === "gone" || camera.state === "failed"
    ? "The camera is " + camera.state + ": " + camera.reason : "";
  node.querySelector(".fps").textContent = camera.fps.toFixed(1);
  node.querySelector(".frames").textContent = camera.frames;
  node.querySelector(".dropped").textContent = camera.dropped;
  const formats = node.querySelector(".format");
  if (document.activeElement !== formats) formats.value = camera.format;
  if (panel.state !== "streaming" && camera.state === "streaming" && panel.state !== "starting") {
    // Back from away: its controls as they are now (its pictures go on by themselves).
    loadControls(panel);
  }
  panel.state = camera.state;
}

async function poll() {
  const note = document.getElementById("note");
  try {
    const answer = await ask("/api/cameras");
    for (const camera of answer.cameras) {
      const panel = panels.get(camera.index) || makePanel(camera);
      showState(panel, camera);
    }
    note.textContent = answer.cameras.length + (answer.cameras.length === 1 ? " camera" : " cameras");
  } catch (failure) {
    note.textContent = "The viewer does not answer: " + failure.message;
  }
}

if (token) {
  poll();
  setInterval(poll, 1000);
  playPictures();
} else {
  document.getElementById("note").textContent =
    "This page needs the viewer's token: open the URL kavelo view printed (http://…/?token=…).";
}
