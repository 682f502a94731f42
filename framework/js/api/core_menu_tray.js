// The page's menu and tray API: menus and tray icons as native resources, addressed by id.
// Body of a function called with `invoke` and `define`.
"use strict";

// Activations arrive as "menu:activated" {id}; each item's handler is found by its id.
const handlers = new Map();
let listening = null;
function watch() {
  if (!listening) {
    listening = window.__ORVANTA__.event.listen("menu:activated", (message) => {
      const handler = handlers.get(message.payload.id);
      if (handler) handler(message.payload.id);
    });
  }
  return listening;
}

class MenuItemBase {
  constructor(rid, id, kind) {
    this.rid = rid;
    this.id = id;
    this.kind = kind;
  }
  text() { return invoke("plugin:menu|text", { rid: this.rid, kind: this.kind }); }
  setText(text) { return invoke("plugin:menu|set_text", { rid: this.rid, kind: this.kind, text }); }
  isEnabled() { return invoke("plugin:menu|is_enabled", { rid: this.rid, kind: this.kind }); }
  setEnabled(enabled) {
    return invoke("plugin:menu|set_enabled", { rid: this.rid, kind: this.kind, enabled });
  }
  setAccelerator(accelerator) {
    return invoke("plugin:menu|set_accelerator", { rid: this.rid, kind: this.kind, accelerator });
  }
  setIcon(icon) { return invoke("plugin:menu|set_icon", { rid: this.rid, kind: this.kind, icon }); }
  isChecked() { return invoke("plugin:menu|is_checked", { rid: this.rid, kind: this.kind }); }
  setChecked(checked) {
    return invoke("plugin:menu|set_checked", { rid: this.rid, kind: this.kind, checked });
  }
  close() { return invoke("plugin:resources|close", { rid: this.rid }); }
}

class MenuContainer extends MenuItemBase {
  append(items) { return this.#place("append", items); }
  prepend(items) { return this.#place("prepend", items); }
  insert(items, position) { return this.#place("insert", items, { position }); }
  #place(command, items, extra = {}) {
    const list = (Array.isArray(items) ? items : [items]).map((i) => [i.rid, i.kind]);
    return invoke(`plugin:menu|${command}`, { rid: this.rid, kind: this.kind, items: list, ...extra });
  }
  remove(item) {
    return invoke("plugin:menu|remove", { rid: this.rid, kind: this.kind, item: [item.rid, item.kind] });
  }
  async removeAt(position) {
    const item = await invoke("plugin:menu|remove_at", { rid: this.rid, kind: this.kind, position });
    return item && new MenuItemBase(item.rid, item.id, item.kind);
  }
  async items() {
    const list = await invoke("plugin:menu|items", { rid: this.rid, kind: this.kind });
    return list.map((i) => new MenuItemBase(i.rid, i.id, i.kind));
  }
  async get(id) {
    const item = await invoke("plugin:menu|get", { rid: this.rid, kind: this.kind, id });
    return item && new MenuItemBase(item.rid, item.id, item.kind);
  }
  popup(at, window) {
    return invoke("plugin:menu|popup", { rid: this.rid, kind: this.kind, at: at ?? null, window: window ?? null });
  }
  setAsWindowMenu(window) {
    return invoke("plugin:menu|set_as_window_menu", { rid: this.rid, window: window ?? null });
  }
  setAsAppMenu() { return invoke("plugin:menu|set_as_app_menu", { rid: this.rid }); }
  setAsHelpMenuForNSApp() { return invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: this.rid }); }
  setAsWindowsMenuForNSApp() {
    return invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: this.rid });
  }
}

// Options go to the native side as data; handlers stay here, keyed by the item's id.
function strip(kind, options = {}) {
  const out = { ...options };
  delete out.action;
  if (Array.isArray(out.items)) {
    out.items = out.items.map((item) =>
      item instanceof MenuItemBase ? [item.rid, item.kind] : { kind: item.kind ?? "MenuItem", ...strip(item.kind, item) },
    );
  }
  return out;
}

function collect(options = {}) {
  const found = [];
  if (options.id !== undefined && typeof options.action === "function") found.push([options.id, options.action]);
  for (const item of Array.isArray(options.items) ? options.items : []) {
    if (!(item instanceof MenuItemBase)) found.push(...collect(item));
  }
  return found;
}

async function create(kind, options) {
  const withActions = collect(options);
  if (typeof options?.action === "function" && options.id === undefined) {
    options = { ...options, id: `page-${Math.random().toString(36).slice(2)}` };
    withActions.push([options.id, options.action]);
  }
  if (withActions.length) await watch();
  const [rid, id] = await invoke("plugin:menu|new", { kind, options: strip(kind, options) });
  for (const [itemId, action] of withActions) handlers.set(itemId, action);
  return [rid, id];
}

const container = (kind) => async (options) => new MenuContainer(...(await create(kind, options)), kind);
const item = (kind) => async (options) => new MenuItemBase(...(await create(kind, options)), kind);

define("menu", {
  Menu: {
    new: container("Menu"),
    async default() {
      const [rid, id] = await invoke("plugin:menu|create_default");
      return new MenuContainer(rid, id, "Menu");
    },
  },
  Submenu: { new: container("Submenu") },
  MenuItem: { new: item("MenuItem") },
  CheckMenuItem: { new: item("Check") },
  IconMenuItem: { new: item("Icon") },
  PredefinedMenuItem: { new: item("Predefined") },
});

class TrayIcon {
  constructor(rid, id) {
    this.rid = rid;
    this.id = id;
  }
  static async new(options = {}) {
    const menu = options.menu ? options.menu.rid : null;
    const [rid, id] = await invoke("plugin:tray|new", { options: { ...options, menu } });
    return new TrayIcon(rid, id);
  }
  static async getById(id) {
    const rid = await invoke("plugin:tray|get_by_id", { id });
    return rid === null ? null : new TrayIcon(rid, id);
  }
  static removeById(id) { return invoke("plugin:tray|remove_by_id", { id }); }
  setIcon(icon) { return invoke("plugin:tray|set_icon", { rid: this.rid, icon }); }
  setMenu(menu) { return invoke("plugin:tray|set_menu", { rid: this.rid, menu: menu ? menu.rid : null }); }
  setTooltip(tooltip) { return invoke("plugin:tray|set_tooltip", { rid: this.rid, tooltip }); }
  setTitle(title) { return invoke("plugin:tray|set_title", { rid: this.rid, title }); }
  setVisible(visible) { return invoke("plugin:tray|set_visible", { rid: this.rid, visible }); }
  setTempDirPath(path) { return invoke("plugin:tray|set_temp_dir_path", { rid: this.rid, path }); }
  setShowMenuOnLeftClick(onLeft) {
    return invoke("plugin:tray|set_show_menu_on_left_click", { rid: this.rid, onLeft });
  }
  setIconAsTemplate(asTemplate) {
    return invoke("plugin:tray|set_icon_as_template", { rid: this.rid, asTemplate });
  }
  setIconWithAsTemplate(icon, asTemplate) {
    return invoke("plugin:tray|set_icon_with_as_template", { rid: this.rid, icon, asTemplate });
  }
  close() { return invoke("plugin:tray|remove_by_id", { id: this.id }); }
}

define("tray", { TrayIcon });
