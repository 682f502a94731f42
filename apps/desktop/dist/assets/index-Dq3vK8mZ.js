// The entry page: the application's version, the sidecar's connection state and a restart
// button, mounted into #root. Every call goes through the desktop host's page bridge; the page
// keeps working, and says what is missing, when the bridge or a command is not there yet.

const POLL_MS = 2000;
const HEALTH_EVENT = "tolvi://runtime/health";
const NO_BRIDGE =
  "The Orvanta bridge is not available: this page is open outside the Orvanta app.";

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (name === "testid") node.dataset.testid = value;
    else if (name === "class") node.className = value;
    else node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}

function bridge() {
  const b = window.__ORVANTA__;
  return b && typeof b.invoke === "function" ? b : null;
}

// The bridge rejects with a text; anything else is turned into one.
function describe(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

async function invoke(name, args = {}) {
  const b = bridge();
  if (!b) throw NO_BRIDGE;
  return b.invoke(name, args);
}

function field(label, testid) {
  const value = el("dd", { testid }, "…");
  return { row: [el("dt", {}, label), value], value };
}

function mount(root) {
  const version = el("span", { testid: "app-version" }, "…");
  const running = field("Running", "sidecar-running");
  const healthy = field("Healthy", "sidecar-healthy");
  const port = field("Port", "sidecar-port");
  const restarts = field("Restarts", "sidecar-restart-count");
  const diagnostics = el("code", { class: "diagnostics" }, "…");
  const restart = el("button", { type: "button", testid: "restart-sidecar" }, "Restart sidecar");
  const restartResult = el("output", { testid: "restart-result" });
  const health = el("code", { testid: "health-event" }, "No health event yet.");
  const errors = el("ul", { testid: "bridge-error", class: "errors" });
  errors.hidden = true;

  root.replaceChildren(
    el("header", {},
      el("img", { src: "/logo.png", alt: "", class: "logo", width: "72", height: "72" }),
      el("div", {}, el("h1", {}, "Orvanta"), el("p", { class: "muted" }, "Version ", version))),
    errors,
    el("section", { testid: "sidecar-status" },
      el("h2", {}, "Sidecar"),
      el("dl", {}, ...running.row, ...healthy.row, ...port.row, ...restarts.row),
      el("h3", {}, "Diagnostics"),
      diagnostics,
      el("div", { class: "actions" }, restart, restartResult)),
    el("section", {}, el("h2", {}, "Last health event"), health));

  return { version, running, healthy, port, restarts, diagnostics, restart, restartResult,
           health, errors };
}

const view = mount(document.getElementById("root"));

// One current problem per source, so a command that starts working clears its own message.
const problems = new Map();
function report(source, error) {
  if (error === undefined) problems.delete(source);
  else problems.set(source, describe(error));
  const texts = new Set(problems.values());
  view.errors.replaceChildren(...[...texts].map((text) => el("li", {}, text)));
  view.errors.hidden = problems.size === 0;
}

let versionKnown = false;
async function loadVersion() {
  try {
    view.version.textContent = String(await invoke("get_app_version"));
    versionKnown = true;
    report("version", undefined);
  } catch (error) {
    view.version.textContent = "unknown";
    report("version", `Version unavailable: ${describe(error)}`);
  }
}

function compact(value) {
  if (value === null || value === undefined) return "none";
  if (typeof value !== "object") return String(value);
  return Object.entries(value)
    .map(([k, v]) => `${k}=${typeof v === "object" && v !== null ? JSON.stringify(v) : v}`)
    .join("  ");
}

function showStatus(status) {
  view.running.value.textContent = String(Boolean(status.running));
  view.healthy.value.textContent = String(Boolean(status.healthy));
  view.port.value.textContent = String(status.port ?? "unknown");
  view.restarts.value.textContent = String(status.restartCount ?? "unknown");
  view.diagnostics.textContent = compact(status.diagnostics);
}

function showUnknown(text) {
  for (const f of [view.running, view.healthy, view.port, view.restarts]) {
    f.value.textContent = text;
  }
}

async function refresh() {
  if (!bridge()) {
    view.version.textContent = "unavailable";
    showUnknown("unavailable");
    view.diagnostics.textContent = "none";
    report("bridge", NO_BRIDGE);
    return;
  }
  if (!versionKnown) await loadVersion();
  try {
    showStatus(await invoke("get_sidecar_status"));
    report("status", undefined);
  } catch (error) {
    showUnknown("unknown");
    view.diagnostics.textContent = "unknown";
    report("status", `Sidecar status unavailable: ${describe(error)}`);
  }
}

// A chain of timeouts rather than an interval: a slow answer never stacks up calls.
async function poll() {
  await refresh();
  setTimeout(poll, POLL_MS);
}

view.restart.addEventListener("click", async () => {
  view.restart.disabled = true;
  view.restartResult.textContent = "Restarting…";
  try {
    const answer = await invoke("restart_sidecar");
    view.restartResult.textContent = JSON.stringify(answer);
    report("restart", undefined);
  } catch (error) {
    view.restartResult.textContent = `Failed: ${describe(error)}`;
    if (bridge()) report("restart", `Restart failed: ${describe(error)}`);
  } finally {
    view.restart.disabled = false;
  }
  refresh();
});

async function listenForHealth() {
  const b = bridge();
  if (!b || !b.event || typeof b.event.listen !== "function") return;
  try {
    await b.event.listen(HEALTH_EVENT, ({ payload }) => {
      view.health.textContent = `${new Date().toLocaleTimeString()}  ${compact(payload)}`;
    });
    report("health", undefined);
  } catch (error) {
    report("health", `Cannot listen for ${HEALTH_EVENT}: ${describe(error)}`);
  }
}

listenForHealth();
poll();
