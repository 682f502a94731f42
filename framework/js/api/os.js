// The OS-information plugin's page API.
"use strict";
define("os", {
  eol: "\n",
  arch: () => invoke("plugin:os|arch"),
  exeExtension: () => invoke("plugin:os|exe_extension"),
  family: () => invoke("plugin:os|family"),
  locale: () => invoke("plugin:os|locale"),
  type: () => invoke("plugin:os|os_type"),
  platform: () => invoke("plugin:os|platform"),
  version: () => invoke("plugin:os|version"),
});
