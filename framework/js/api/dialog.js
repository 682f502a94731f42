// The page's dialog API: native open, save and message dialogs of the window the page is in.
// Body of a function called with `invoke` and `define`.
"use strict";

const titled = (options) => (typeof options === "string" ? { title: options } : options || {});

// The buttons of a two-button dialog: the preset, or the page's own labels in its place.
function pair(preset, first, second, options) {
  const yes = options.okLabel;
  const no = options.cancelLabel;
  if (yes === undefined && no === undefined) return { buttons: preset, accept: first };
  const labels = {};
  labels[preset === "YesNo" ? "yes" : "ok"] = yes === undefined ? first : String(yes);
  labels[preset === "YesNo" ? "no" : "cancel"] = no === undefined ? second : String(no);
  return { buttons: labels, accept: labels[preset === "YesNo" ? "yes" : "ok"] };
}

function show(text, options, buttons) {
  return invoke("plugin:dialog|message", {
    message: String(text),
    title: options.title === undefined ? null : String(options.title),
    kind: options.kind === undefined ? null : options.kind,
    buttons,
  });
}

define("dialog", {
  // Resolves with the chosen path, the chosen paths when `multiple` is set, or null.
  open(options = {}) {
    return invoke("plugin:dialog|open", {
      title: options.title ?? null,
      defaultPath: options.defaultPath ?? null,
      filters: options.filters ?? null,
      directory: Boolean(options.directory),
      multiple: Boolean(options.multiple),
    });
  },
  // Resolves with the chosen path, or null.
  save(options = {}) {
    return invoke("plugin:dialog|save", {
      title: options.title ?? null,
      defaultPath: options.defaultPath ?? null,
      filters: options.filters ?? null,
    });
  },
  // Resolves with the label of the button pressed.
  message(text, options) {
    const o = titled(options);
    let buttons = o.buttons ?? null;
    if (buttons === null && o.okLabel !== undefined) buttons = { ok: String(o.okLabel) };
    return show(text, o, buttons);
  },
  // Yes and No: resolves true for Yes.
  async ask(text, options) {
    const o = titled(options);
    const { buttons, accept } = pair("YesNo", "Yes", "No", o);
    return (await show(text, o, buttons)) === accept;
  },
  // Ok and Cancel: resolves true for Ok.
  async confirm(text, options) {
    const o = titled(options);
    const { buttons, accept } = pair("OkCancel", "Ok", "Cancel", o);
    return (await show(text, o, buttons)) === accept;
  },
});
