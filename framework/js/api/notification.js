// The page's notification API: notifications shown by the desktop's notification service.
// Body of a function called with `invoke` and `define`.
"use strict";

const options = (value) => (typeof value === "string" ? { title: value } : { ...value });

define("notification", {
  // A desktop session needs no permission to notify.
  isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
  requestPermission: () => invoke("plugin:notification|request_permission"),
  permissionState: () => invoke("plugin:notification|permission_state"),
  checkPermissions: () => invoke("plugin:notification|check_permissions"),
  // Resolves with the notification's id (the page's own `id` when it gave one).
  sendNotification: (value) => invoke("plugin:notification|notify", { options: options(value) }),
  show: (value) => invoke("plugin:notification|show", { options: options(value) }),
  batch: (list) => invoke("plugin:notification|batch", { notifications: list.map(options) }),
  // Those shown and not yet closed: [{id, title, body}].
  active: () => invoke("plugin:notification|get_active"),
  pending: () => invoke("plugin:notification|get_pending"),
  removeActive: (ids) =>
    invoke("plugin:notification|remove_active", {
      notifications: ids.map((n) => (typeof n === "object" ? n.id : n)),
    }),
  removeAllActive: async () =>
    invoke("plugin:notification|remove_active", {
      notifications: (await invoke("plugin:notification|get_active")).map((n) => n.id),
    }),
  cancel: (ids) => invoke("plugin:notification|cancel", { notifications: ids }),
  cancelAll: async () =>
    invoke("plugin:notification|cancel", {
      notifications: (await invoke("plugin:notification|get_active")).map((n) => n.id),
    }),
  registerActionTypes: (types) => invoke("plugin:notification|register_action_types", { types }),
  // Channels are kept as declared; the desktop groups nothing by them.
  createChannel: (channel) => invoke("plugin:notification|create_channel", channel),
  removeChannel: (id) => invoke("plugin:notification|delete_channel", { id }),
  channels: () => invoke("plugin:notification|list_channels"),
  // {id, actionId} when the user chose one of a notification's actions.
  async onAction(handler) {
    await invoke("plugin:notification|register_listener", { event: "actionPerformed" });
    return window.__ORVANTA__.event.listen("notification:action", (m) => handler(m.payload));
  },
  // {id, reason} when a notification was closed.
  async onClosed(handler) {
    await invoke("plugin:notification|register_listener", { event: "closed" });
    return window.__ORVANTA__.event.listen("notification:closed", (m) => handler(m.payload));
  },
});
