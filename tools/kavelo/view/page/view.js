// kavelo view's page: one panel per camera, its picture an MJPEG stream, its state polled each
// second, its controls built from the camera's own list. Every change is a POST carrying the
// viewer's token in a header; the page shows what the camera reads back, or the reason it refused.
"use strict";

const token = document.querySelector('meta[name="kavelo-token"]').content;
const panels = new Map();

async function ask(path, options = {}) {
  const response = await fetch(path, Object.assign({ cache: "no-store" }, options));
  const text = await response.text();
  let body = null;
  try { body = JSON.parse(text); } catch (e) { body = null; }
  if (!response.ok) {
    throw new Error(body && body.error ? body.error : response.status + " " + response.statusText);
  }
  return body;
}

function change(path, body, type = "application/json") {
  return ask(path, { method: "POST", headers: { "X-Kavelo-Token": token, "Content-Type": type }, body: body });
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
  if (control.minimum === 0 && control.maximum === 1 && control.step === 1) {
    input.type = "checkbox";
    input.checked = control.value === 1;
    return input;
  }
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
    const shown = element("span", "shown", control.labels.length > 0 ? "" : valueText(control));
    const error = element("span", "error");
    input.addEventListener("input", () => {
      if (input.type === "range") shown.textContent = input.value;
    });
    input.addEventListener("change", () => writeControl(panel, control.name, inputValue(input), error));
    row.append(name, input, shown, error);
    list.append(row);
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

async function loadControls(panel) {
  const error = panel.node.querySelector(".controls-error");
  try {
    const answer = await ask(panel.base + "/controls");
    showControls(panel, answer.controls);
    error.textContent = "";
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

function restartPicture(panel) {
  panel.picture.src = panel.base + "/stream?restart=" + (++panel.restarts);
}

function makePanel(camera) {
  const node = document.getElementById("camera-template").content.firstElementChild.cloneNode(true);
  const panel = { node: node, base: "/api/cameras/" + camera.index, restarts: 0, state: camera.state,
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
      restartPicture(panel);
    } catch (failure) {
      error.textContent = failure.message;
    }
  });
  node.querySelector(".snapshot-png").href = panel.base + "/snapshot.png";
  node.querySelector(".snapshot-jpg").href = panel.base + "/snapshot.jpg";
  node.querySelector(".save").href = panel.base + "/controls.json";
  node.querySelector(".reset").addEventListener("click", async () => {
    const error = node.querySelector(".controls-error");
    error.textContent = "";
    try {
      showControls(panel, (await change(panel.base + "/controls/reset", "{}")).controls);
    } catch (failure) {
      error.textContent = failure.message;
      loadControls(panel);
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
      error.textContent = failure.message;
      loadControls(panel);
    }
  });
  restartPicture(panel);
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
    // Back from away: its controls and picture as they are now.
    restartPicture(panel);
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

poll();
setInterval(poll, 1000);
