// The file-system plugin's page API: reading and writing files the native side holds open,
// addressed by resource id.
"use strict";
define("fs", {
  read: (rid, length) =>
    invoke("plugin:fs|read", { rid, len: length }).then((bytes) => new Uint8Array(bytes)),
  write: (rid, data) =>
    invoke("plugin:fs|write", {
      rid,
      data: Array.from(typeof data === "string" ? new TextEncoder().encode(data) : data),
    }),
});
