// The updater plugin's page API. Pages hold no grant for it: updates go through the
// application's own commands, so every call here is refused unless a grant is added.
"use strict";
define("updater", {
  check: (options = {}) => invoke("plugin:updater|check", options),
  download: (rid) => invoke("plugin:updater|download", { rid }),
  install: (rid) => invoke("plugin:updater|install", { rid }),
  downloadAndInstall: (rid) => invoke("plugin:updater|download_and_install", { rid }),
});
