// The notification plugin: notifications shown by the desktop's notification service, the ones
// still on screen, and the permission and channel queries of the page-side API. A desktop
// session needs no permission to notify, so every permission query answers "granted"; channels
// are kept as the page declares them and group nothing on the desktop.
#include <map>
#include <mutex>

#include "framework/app.hpp"
#include "framework/desktop.hpp"
#include "framework/plugins.hpp"
#include "plugins/text_args.hpp"

namespace framework::plugins {
namespace {

// The most notifications one batch call may send; the rejection text in batch names the same
// figure.
constexpr std::size_t kMaxBatch = 64;
// The most channels kept at once; declaring an existing id again does not count against it.
constexpr std::size_t kMaxChannels = 256;
// A byte limit on a declaration, measured on its serialized JSON text.
constexpr std::size_t kMaxDeclaration = 16 * 1024;

// One notification still tracked as on screen, kept so get_active can answer without asking the
// service.
struct Shown {
    // The id the desktop service returned for it; the closed and action signals name notifications
    // by this id, so it is how they are matched back to the page's id.
    std::uint32_t service_id = 0;
    std::string title;
    std::string body;
};

// Shared by the plugin and the desktop's event callbacks, which hold it only weakly, so a signal
// that arrives after the plugin is destroyed finds nothing and does nothing.
struct State {
    // The events go through it; held here, not by the desktop's callbacks, so the application
    // is not kept alive by its own backend.
    AppHandle app;
    // Guards active, channels and action_types; every access below takes it.
    std::mutex mutex;
    // By the id the page knows the notification by.
    std::map<std::int64_t, Shown> active;
    // Keyed by channel id; each value is the whole argument map the page sent to create_channel.
    std::map<std::string, OrderedJson> channels;
    // Replaced as a whole by each register_action_types call.
    OrderedJson action_types = OrderedJson::array();
};

// Reads the notification's fields from an options map rather than from the call's own arguments.
std::expected<NotificationRequest, std::string> read_request(const Invoke& invoke,
                                                             const Json& options) {
    // A copy of the call with the options as its arguments, so the text helpers read the options
    // while their errors still name the command.
    Invoke view;
    view.command = invoke.command;
    view.args = options;
    NotificationRequest request;
    // The title is required; a missing or non-text title rejects the whole notification.
    auto title = required_text(view, "title");
    if (!title) return std::unexpected(title.error());
    request.title = std::move(*title);
    // An absent body or icon becomes an empty string.
    auto body = optional_text(view, "body", kLongText);
    if (!body) return std::unexpected(body.error());
    request.body = body->value_or("");
    auto icon = optional_text(view, "icon");
    if (!icon) return std::unexpected(icon.error());
    request.icon = icon->value_or("");
    return request;
}

// An empty result means the page gave no id, and send then uses the service's id instead.
std::expected<std::optional<std::int64_t>, std::string> read_page_id(const Invoke& invoke,
                                                                     const Json& options) {
    const auto it = options.find("id");
    // A null id counts as absent.
    if (it == options.end() || it->is_null()) return std::optional<std::int64_t>{};
    // Only integers in the signed 32-bit range pass, so 3000000000 or 1.5 is rejected.
    if (!it->is_number_integer() || it->get<std::int64_t>() < INT32_MIN ||
        it->get<std::int64_t>() > INT32_MAX)
        return std::unexpected(invalid_arg_error(invoke.command, "id", "expected an i32"));
    return std::optional<std::int64_t>{it->get<std::int64_t>()};
}

// Ids the page names: a sequence of numbers or of {id} records.
std::expected<std::vector<std::int64_t>, std::string> read_ids(const Invoke& invoke) {
    auto raw = arg<Json>(invoke, "notifications");
    if (!raw) return std::unexpected(raw.error());
    const auto bad = std::unexpected(
        invalid_arg_error(invoke.command, "notifications", "expected a sequence of ids"));
    // More than 4096 entries is rejected before any entry is read.
    if (!raw->is_array() || raw->size() > 4096) return bad;
    std::vector<std::int64_t> ids;
    for (const auto& entry : *raw) {
        const Json* id = &entry;
        // A map without an "id" key is tested as a number itself and so is rejected; [5, {"id":
        // 7}] gives [5, 7].
        if (entry.is_object() && entry.contains("id")) id = &entry["id"];
        if (!id->is_number_integer()) return bad;
        ids.push_back(id->get<std::int64_t>());
    }
    return ids;
}

// Registered as "notification"; its data lives in a shared State so the desktop's callbacks can
// reach it after a call has returned.
class NotificationPlugin final : public ConfiguredPlugin {
  public:
    NotificationPlugin() : ConfiguredPlugin("notification") {}

    // Returns true for every command it knows, each answered through the call's resolver, and
    // false for any other; notify and show, and cancel and remove_active, are aliases.
    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "notify" || command == "show") return notify(invoke), true;
        if (command == "batch") return batch(invoke), true;
        if (command == "cancel" || command == "remove_active") return close(invoke), true;
        // Lists only notifications this plugin sent that are not yet closed.
        if (command == "get_active") return invoke.resolver.resolve(active()), true;
        // Nothing is scheduled: the desktop service shows notifications when they are sent.
        if (command == "get_pending") return invoke.resolver.resolve(OrderedJson::array()), true;
        // Permission never has to be asked for on the desktop, so these answers are fixed.
        if (command == "is_permission_granted") return invoke.resolver.resolve(true), true;
        if (command == "permission_state" || command == "check_permissions" ||
            command == "request_permission")
            return invoke.resolver.resolve("granted"), true;
        if (command == "register_action_types") return action_types(invoke), true;
        if (command == "register_listener") return listener(invoke), true;
        if (command == "create_channel") return create_channel(invoke), true;
        if (command == "delete_channel") return delete_channel(invoke), true;
        if (command == "list_channels") return list_channels(invoke), true;
        return false;
    }

  protected:
    // The handle is kept twice: the plugin uses it to reach the desktop, and the shared state uses
    // it to emit events from callbacks.
    std::expected<void, std::string> configure(const AppHandle& app) override {
        app_ = app;
        state_->app = app;
        return {};
    }

  private:
    // Returns the desktop or null, and on the first call that finds one also connects the closed
    // and action signals; every path that talks to the service goes through here, so the signals
    // are wired before the first notification is sent.
    Desktop* desktop() {
        Desktop* desktop = app_.desktop();
        // While the desktop is absent nothing is connected, and a later call tries again.
        if (desktop && !events_connected_) {
            events_connected_ = true;
            std::weak_ptr<State> weak = state_;
            desktop->set_notification_events(NotificationEvents{
                .closed =
                    [weak](std::uint32_t service_id, std::uint32_t reason) {
                        // Checked first so that a signal arriving after the plugin's destruction
                        // is dropped.
                        const auto state = weak.lock();
                        if (!state) return;
                        // Only still-tracked notifications produce an event; those the page closed
                        // were already erased, so nothing is emitted for them. The service's
                        // reason code is passed through unchanged.
                        if (auto id = forget(weak, service_id))
                            state->app.emit("notification:closed",
                                            {{"id", *id}, {"reason", reason}});
                    },
                .action =
                    [weak](std::uint32_t service_id, std::string action) {
                        const auto state = weak.lock();
                        if (!state) return;
                        std::lock_guard lock(state->mutex);
                        // Every tracked entry carrying that service id gets the event, under its
                        // page id.
                        for (const auto& [id, shown] : state->active) {
                            if (shown.service_id == service_id)
                                state->app.emit("notification:action",
                                                {{"id", id}, {"actionId", action}});
                        }
                    },
            });
        }
        return desktop;
    }

    // Removes the first tracked entry with that service id and returns its page id, or nothing
    // when no entry matches or the state is gone.
    static std::optional<std::int64_t> forget(const std::weak_ptr<State>& weak,
                                              std::uint32_t service_id) {
        const auto state = weak.lock();
        if (!state) return std::nullopt;
        std::lock_guard lock(state->mutex);
        for (auto it = state->active.begin(); it != state->active.end(); ++it) {
            if (it->second.service_id == service_id) {
                const std::int64_t id = it->first;
                state->active.erase(it);
                return id;
            }
        }
        return std::nullopt;
    }

    // Sends one notification; `done` gets the page's id for it or the service's refusal.
    void send(const Invoke& invoke, const Json& options,
              std::function<void(std::expected<std::int64_t, std::string>)> done) {
        // The request is read before the page id, so when both are invalid the request's error is
        // the one reported.
        auto request = read_request(invoke, options);
        if (!request) return done(std::unexpected(request.error()));
        auto page_id = read_page_id(invoke, options);
        if (!page_id) return done(std::unexpected(page_id.error()));
        // Looking up the desktop here also connects its signals; see desktop().
        Desktop* d = desktop();
        if (!d) return done(std::unexpected("the application is gone"));
        // The callback keeps only a weak reference to the state; if the plugin is gone when the
        // service answers, nothing is recorded but done still runs.
        d->send_notification(*request, [weak = std::weak_ptr<State>(state_), page_id = *page_id,
                                        request = *request, done = std::move(done)](auto sent) {
            if (!sent) return done(std::unexpected(sent.error()));
            // Without a page id the service's id becomes the page's too: no id given and the
            // service answers 17, so the page sees 17.
            const std::int64_t id = page_id.value_or(static_cast<std::int64_t>(*sent));
            if (const auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                // A reused page id replaces the earlier record, so the earlier notification's
                // signals no longer match any entry.
                state->active[id] = Shown{*sent, request.title, request.body};
            }
            done(id);
        });
    }

    // Resolves with the page id of the new notification, or rejects with the reading error or the
    // service's refusal.
    void notify(Invoke& invoke) {
        // The options may come as the arguments themselves or under "options".
        const Json options = invoke.args.contains("options") ? invoke.args["options"] : invoke.args;
        if (!options.is_object())
            return void(invoke.resolver.reject(
                invalid_arg_error(invoke.command, "options", "expected a map")));
        send(invoke, options, [resolver = invoke.resolver](auto id) {
            if (!id) return void(resolver.reject(id.error()));
            resolver.resolve(*id);
        });
    }

    // Sends each map as notify would and answers with their ids in list order, whatever order the
    // service answers in.
    void batch(Invoke& invoke) {
        auto list = arg<Json>(invoke, "notifications");
        if (!list) return void(invoke.resolver.reject(list.error()));
        if (!list->is_array() || list->size() > kMaxBatch)
            return void(invoke.resolver.reject(invalid_arg_error(
                invoke.command, "notifications", "expected a sequence of at most 64 maps")));
        // Every entry is checked before any is sent, so one bad entry means none is sent.
        for (const auto& options : *list) {
            if (!options.is_object())
                return void(invoke.resolver.reject(
                    invalid_arg_error(invoke.command, "notifications", "expected maps")));
        }
        // Answers once every notification is out: the ids in order, or the first refusal.
        struct Pending {
            std::mutex mutex;
            std::vector<std::optional<std::int64_t>> ids;
            std::size_t left = 0;
        };
        // Shared by all the callbacks; each fills only the slot at its own index.
        auto pending = std::make_shared<Pending>();
        pending->ids.resize(list->size());
        pending->left = list->size();
        // An empty list has no callback that could answer, so it resolves here.
        if (list->empty()) return void(invoke.resolver.resolve(OrderedJson::array()));
        for (std::size_t i = 0; i < list->size(); ++i) {
            send(invoke, (*list)[i], [pending, i, resolver = invoke.resolver](auto id) {
                std::lock_guard lock(pending->mutex);
                // A refusal rejects at once and does not count left down, so no resolve follows
                // it.
                if (!id) return void(resolver.reject(id.error()));
                pending->ids[i] = *id;
                // Only the last success builds the answer; left starts at the list size, so at
                // zero every slot holds an id.
                if (--pending->left != 0) return;
                OrderedJson ids = OrderedJson::array();
                for (const auto& each : pending->ids) ids.push_back(each.value_or(0));
                resolver.resolve(std::move(ids));
            });
        }
    }

    // Closes the named notifications the plugin still tracks; ids it does not know are skipped,
    // and the call resolves with null either way.
    void close(Invoke& invoke) {
        auto ids = read_ids(invoke);
        if (!ids) return void(invoke.resolver.reject(ids.error()));
        Desktop* d = desktop();
        if (!d) return void(invoke.resolver.reject("the application is gone"));
        std::vector<std::uint32_t> service_ids;
        {
            std::lock_guard lock(state_->mutex);
            for (const auto id : *ids) {
                const auto it = state_->active.find(id);
                if (it == state_->active.end()) continue;
                service_ids.push_back(it->second.service_id);
                // Gone for the page at once; the service's closed signal then finds nothing.
                state_->active.erase(it);
            }
        }
        // The service is asked only after the lock has been released.
        for (const auto id : service_ids) d->close_notification(id);
        invoke.resolver.resolve(nullptr);
    }

    // Ordered by page id, as the map keeps them.
    OrderedJson active() {
        std::lock_guard lock(state_->mutex);
        OrderedJson list = OrderedJson::array();
        for (const auto& [id, shown] : state_->active) {
            list.push_back({{"id", id}, {"title", shown.title}, {"body", shown.body}});
        }
        return list;
    }

    void action_types(Invoke& invoke) {
        auto types = arg<Json>(invoke, "types");
        if (!types) return void(invoke.resolver.reject(types.error()));
        // The limit counts the serialized text, brackets and quotes included.
        if (!types->is_array() || types->dump().size() > kMaxDeclaration)
            return void(invoke.resolver.reject(
                invalid_arg_error(invoke.command, "types", "expected a sequence")));
        std::lock_guard lock(state_->mutex);
        state_->action_types = *types;
        invoke.resolver.resolve(nullptr);
    }

    // The event name must be text but is not kept; the call's effect is that the desktop's signals
    // get connected, which desktop() does on its first successful call.
    void listener(Invoke& invoke) {
        auto event = required_text(invoke, "event");
        if (!event) return void(invoke.resolver.reject(event.error()));
        desktop();
        invoke.resolver.resolve(nullptr);
    }

    // Stores the whole argument map under its id; declaring an existing id again replaces it.
    void create_channel(Invoke& invoke) {
        auto id = required_text(invoke, "id");
        if (!id) return void(invoke.resolver.reject(id.error()));
        auto name = required_text(invoke, "name");
        if (!name) return void(invoke.resolver.reject(name.error()));
        // The size check covers every argument, not only id and name, though the error names "id".
        if (invoke.args.dump().size() > kMaxDeclaration)
            return void(invoke.resolver.reject(
                invalid_arg_error(invoke.command, "id", "the channel is too large")));
        std::lock_guard lock(state_->mutex);
        // The cap applies only to new ids, so a full table can still update its existing channels.
        if (!state_->channels.contains(*id) && state_->channels.size() >= kMaxChannels)
            return void(invoke.resolver.reject("too many notification channels"));
        state_->channels[*id] = invoke.args;
        invoke.resolver.resolve(nullptr);
    }

    void delete_channel(Invoke& invoke) {
        auto id = required_text(invoke, "id");
        if (!id) return void(invoke.resolver.reject(id.error()));
        std::lock_guard lock(state_->mutex);
        // Deleting an unknown id is not an error.
        state_->channels.erase(*id);
        invoke.resolver.resolve(nullptr);
    }

    void list_channels(Invoke& invoke) {
        std::lock_guard lock(state_->mutex);
        OrderedJson list = OrderedJson::array();
        // The channels come back in id order, each as it was declared.
        for (const auto& [id, channel] : state_->channels) list.push_back(channel);
        invoke.resolver.resolve(std::move(list));
    }

    AppHandle app_;
    // Set once the signals are connected, so they are connected at most once per plugin.
    bool events_connected_ = false;
    // Created with the plugin; the desktop's callbacks hold it only weakly.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

// Factory for the notification plugin.
std::unique_ptr<Plugin> notification() { return std::make_unique<NotificationPlugin>(); }

}  // namespace framework::plugins
