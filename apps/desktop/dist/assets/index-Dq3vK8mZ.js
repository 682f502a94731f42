// The entry page: the application's version, the sidecar's state and a restart button, mounted
// into #root. Native calls go through the desktop host's page bridge; the page keeps working, and
// says what is missing, when the bridge or a command is not there yet. The page then reaches the
// sidecar itself over HTTP, the way the web interface does: it asks the host for the port and the
// token, waits until "/api/health" answers "ok", and shows one record list fetched directly next
// to the same list through the native proxy command.

const POLL_MS = 2000;
const HEALTH_EVENT = "tolvi://runtime/health";
const DEFAULT_PORT = 3099;
const MIN_TOKEN_LENGTH = 16;
const HEALTH_ATTEMPTS = 15;
const HEALTH_FIRST_DELAY_MS = 2000;
const HEALTH_DELAY_FACTOR = 1.25;
const REQUEST_TIMEOUT_MS = 5000;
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
  const connection = el("strong", { testid: "connection-state" }, "connecting");
  const connectionDetail = el("p", { testid: "connection-detail", class: "muted" }, "…");
  const retry = el("button", { type: "button", testid: "connection-retry" }, "Retry");
  const retryRow = el("div", { class: "actions" }, retry);
  retryRow.hidden = true;
  const agentsDirect = el("ul", { testid: "agents-direct", class: "records" });
  const agentsProxy = el("ul", { testid: "agents-proxy", class: "records" });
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
    el("section", { testid: "sidecar-connection" },
      el("h2", {}, "Connection"),
      el("p", {}, "Page to sidecar over HTTP: ", connection),
      connectionDetail,
      retryRow),
    el("section", {},
      el("h2", {}, "Agents"),
      el("div", { class: "columns" },
        el("div", {}, el("h3", {}, "Directly from the sidecar"), agentsDirect),
        el("div", {}, el("h3", {}, "Through the native command"), agentsProxy))),
    el("section", {}, el("h2", {}, "Last health event"), health));

  return { version, running, healthy, port, restarts, diagnostics, restart, restartResult,
           health, errors, connection, connectionDetail, retry, retryRow, agentsDirect,
           agentsProxy };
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

// The sidecar's address and the header that carries the token, as the host tells them.
async function sidecarAccess() {
  const status = await invoke("get_sidecar_status");
  const token = String(await invoke("get_sidecar_token"));
  const port = Number.isInteger(status && status.port) ? status.port : DEFAULT_PORT;
  const headers = token.length >= MIN_TOKEN_LENGTH ? { Authorization: `Bearer ${token}` } : {};
  return { base: `http://localhost:${port}`, headers };
}

// One request to the sidecar with a time-out; an answer that is not 2xx is an error whose text
// names the status and the body.
async function sidecarGet(access, path) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
  try {
    const response = await fetch(access.base + path, { headers: access.headers, signal: abort.signal });
    const text = await response.text();
    if (!response.ok) throw new Error(`Tolvi API error ${response.status}: ${text}`);
    return JSON.parse(text);
  } catch (error) {
    if (error && error.name === "AbortError") throw new Error(`${path} timed out`);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function showAgents(list, answer) {
  const items = answer && Array.isArray(answer.items) ? answer.items : [];
  if (items.length === 0) {
    list.replaceChildren(el("li", { class: "muted" }, "No agents."));
    return;
  }
  list.replaceChildren(...items.map((item) =>
    el("li", {}, `${item.name} (${item.status})`)));
}

function showAgentsFailure(list, error) {
  list.replaceChildren(el("li", { class: "failure" }, `Failed: ${describe(error)}`));
}

async function loadAgents(access) {
  await Promise.all([
    sidecarGet(access, "/api/v1/agents").then(
      (answer) => showAgents(view.agentsDirect, answer),
      (error) => showAgentsFailure(view.agentsDirect, error)),
    invoke("list_agents").then(
      (answer) => showAgents(view.agentsProxy, answer),
      (error) => showAgentsFailure(view.agentsProxy, error)),
  ]);
}

// Polls the sidecar's health until it answers "ok": a few attempts, each pause longer than the
// last, then the failure and a retry.
let booting = false;
async function connect() {
  if (booting || !bridge()) return;
  booting = true;
  view.retryRow.hidden = true;
  view.connection.textContent = "connecting";
  view.connection.className = "";
  let lastError = "no answer yet";
  try {
    let delay = HEALTH_FIRST_DELAY_MS;
    // Asked once; asked again only when the host could not tell.
    let access = null;
    for (let attempt = 1; attempt <= HEALTH_ATTEMPTS; attempt++) {
      view.connectionDetail.textContent = `Attempt ${attempt} of ${HEALTH_ATTEMPTS}…`;
      try {
        if (!access) access = await sidecarAccess();
        const health = await sidecarGet(access, "/api/health");
        if (health && health.status === "ok") {
          view.connection.textContent = "connected";
          view.connection.className = "ok";
          view.connectionDetail.textContent = `${access.base}/api/health answered "ok".`;
          await loadAgents(access);
          return;
        }
        lastError = `/api/health answered ${JSON.stringify(health)}`;
      } catch (error) {
        lastError = describe(error);
      }
      if (attempt < HEALTH_ATTEMPTS) {
        await sleep(delay);
        delay *= HEALTH_DELAY_FACTOR;
      }
    }
    view.connection.textContent = "failed";
    view.connection.className = "failed";
    view.connectionDetail.textContent =
      `No healthy answer after ${HEALTH_ATTEMPTS} attempts: ${lastError}`;
    view.retryRow.hidden = false;
  } finally {
    booting = false;
  }
}

view.retry.addEventListener("click", async () => {
  view.retry.disabled = true;
  try {
    await invoke("restart_sidecar");
  } catch (error) {
    view.connectionDetail.textContent = `Restart failed: ${describe(error)}`;
    view.retry.disabled = false;
    return;
  }
  view.retry.disabled = false;
  connect();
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
connect();
