// The shell plugin's page API, and the link behaviour that comes with it: a clicked link meant
// for a new window, whose address is a web, mail or telephone address, goes to the system's
// default application instead (the window opens no second window).
"use strict";
const open = (path, openWith) =>
  invoke("plugin:shell|open", openWith === undefined ? { path } : { path, with: openWith });
define("shell", {
  open,
  execute: (program, args = [], options = {}) =>
    invoke("plugin:shell|execute", { program, args, options }),
});

const external = /^(https?:\/\/|mailto:|tel:)/;
const Anchor = window.HTMLAnchorElement;
window.addEventListener(
  "click",
  (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    let node = event.target;
    while (node && !(node instanceof Anchor)) node = node.parentNode;
    if (!node || node.target !== "_blank" || !external.test(node.href)) return;
    event.preventDefault();
    open(node.href).catch(() => {});
  },
  true,
);
