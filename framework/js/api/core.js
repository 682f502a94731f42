// The framework's core page API: the application, images, paths, resources, web views and
// windows. Every function calls one "plugin:" command; the grants decide what runs.
"use strict";
const freeze = Object.freeze;
const toArray = Array.from;
const command = (group, name) => `plugin:${group}|${name}`;
// Byte data goes as a list of numbers; typed arrays, buffers and plain lists are all taken.
const byteList = (data) => toArray(data instanceof ArrayBuffer ? new Uint8Array(data) : data);
const toBytes = (list) => new Uint8Array(list);
// Arguments that address the caller's own window or web view leave the label out.
const labelled = (label, args = {}) => (label === undefined ? args : { ...args, label });

define("app", {
  getVersion: () => invoke(command("app", "version")),
  getName: () => invoke(command("app", "name")),
  getIdentifier: () => invoke(command("app", "identifier")),
  getFrameworkVersion: () => invoke(command("app", "framework_version")),
  getBundleType: () => invoke(command("app", "bundle_type")),
  supportsMultipleWindows: () => invoke(command("app", "supports_multiple_windows")),
  registerListener: (event) => invoke(command("app", "register_listener"), { event }),
  removeListener: (event) => invoke(command("app", "remove_listener"), { event }),
});

const closeResource = (rid) => invoke(command("resources", "close"), { rid });
define("resources", { close: closeResource });

const imageRgba = (rid) => invoke(command("image", "rgba"), { rid }).then(toBytes);
const imageSize = (rid) => invoke(command("image", "size"), { rid });
// An image the native side holds; the page refers to it by its resource id.
const image = (rid) =>
  freeze({
    rid,
    rgba: () => imageRgba(rid),
    size: () => imageSize(rid),
    close: () => closeResource(rid),
  });
define("image", {
  new: (rgba, width, height) =>
    invoke(command("image", "new"), { rgba: byteList(rgba), width, height }).then(image),
  fromBytes: (bytes) => invoke(command("image", "from_bytes"), { bytes: byteList(bytes) }).then(image),
  fromPath: (path) => invoke(command("image", "from_path"), { path }).then(image),
  rgba: imageRgba,
  size: imageSize,
});

const baseDirectories = [
  "Audio", "Cache", "Config", "Data", "LocalData", "Desktop", "Document", "Download",
  "Executable", "Font", "Home", "Picture", "Public", "Runtime", "Template", "Video",
  "Resource", "Temp", "AppConfig", "AppData", "AppLocalData", "AppCache", "AppLog",
];
const BaseDirectory = freeze(Object.fromEntries(baseDirectories.map((name) => [name, name])));
const resolveDirectory = (directory, path) =>
  invoke(command("path", "resolve_directory"), path === undefined ? { directory } : { directory, path });
const pathApi = {
  BaseDirectory,
  sep: "/",
  delimiter: ":",
  resolveDirectory,
  resolve: (...paths) => invoke(command("path", "resolve"), { paths }),
  join: (...paths) => invoke(command("path", "join"), { paths }),
  normalize: (path) => invoke(command("path", "normalize"), { path }),
  dirname: (path) => invoke(command("path", "dirname"), { path }),
  basename: (path, ext) =>
    invoke(command("path", "basename"), ext === undefined ? { path } : { path, ext }),
  extname: (path) => invoke(command("path", "extname"), { path }),
  isAbsolute: (path) => invoke(command("path", "is_absolute"), { path }),
};
// homeDir(), appDataDir(), …: one for each base directory.
for (const name of baseDirectories) {
  pathApi[`${name[0].toLowerCase()}${name.slice(1)}Dir`] = () => resolveDirectory(name);
}
define("path", pathApi);

// A web view; `label` undefined stands for the caller's own.
const webview = (label, windowLabel) => {
  const query = (name) => () => invoke(command("webview", name), labelled(label));
  return freeze({
    label,
    windowLabel,
    position: query("webview_position"),
    size: query("webview_size"),
    toggleDevtools: query("internal_toggle_devtools"),
  });
};
define("webview", {
  getCurrent: () => webview(undefined, undefined),
  getAll: () =>
    invoke(command("webview", "get_all_webviews")).then((list) =>
      freeze(list.map((w) => webview(w.label, w.windowLabel))),
    ),
});

const windowQueries = {
  title: "title",
  innerSize: "inner_size",
  outerSize: "outer_size",
  innerPosition: "inner_position",
  outerPosition: "outer_position",
  scaleFactor: "scale_factor",
  currentMonitor: "current_monitor",
  isFocused: "is_focused",
  isVisible: "is_visible",
  isMaximized: "is_maximized",
  isMinimized: "is_minimized",
  isFullscreen: "is_fullscreen",
  isResizable: "is_resizable",
  isClosable: "is_closable",
  isDecorated: "is_decorated",
  isEnabled: "is_enabled",
  isMaximizable: "is_maximizable",
  isMinimizable: "is_minimizable",
  isAlwaysOnTop: "is_always_on_top",
  theme: "theme",
  activityName: "activity_name",
  sceneIdentifier: "scene_identifier",
  toggleMaximize: "internal_toggle_maximize",
};
// A window; `label` undefined stands for the caller's own.
const windowHandle = (label) => {
  const handle = { label };
  for (const [method, name] of Object.entries(windowQueries)) {
    handle[method] = () => invoke(command("window", name), labelled(label));
  }
  return freeze(handle);
};
define("window", {
  getCurrent: () => windowHandle(undefined),
  getAll: () =>
    invoke(command("window", "get_all_windows")).then((labels) => freeze(labels.map(windowHandle))),
  availableMonitors: () => invoke(command("window", "available_monitors")),
  primaryMonitor: () => invoke(command("window", "primary_monitor")),
  currentMonitor: () => invoke(command("window", "current_monitor")),
  monitorFromPoint: (x, y) => invoke(command("window", "monitor_from_point"), { x, y }),
  cursorPosition: () => invoke(command("window", "cursor_position")),
});
