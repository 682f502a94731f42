#include "gtk/page_bridge.hpp"

#include <exception>
#include <limits>

#include "framework/context.hpp"
#include "gtk/main_thread.hpp"
#include "gtk/origin.hpp"
#include "platform/logging.hpp"

namespace framework::gtk {
namespace {

// Where the page script expects the native side's key.
constexpr std::string_view kKeyPlaceholder = "__ORVANTA_BRIDGE_KEY__";

// The only code the native side ever runs in a page. What varies (ids, answers, events) travels
// as arguments, so nothing a page sent can become code.
constexpr const char* kAnswerBody =
    "const ipc = window.__ORVANTA_IPC__;\n"
    "if (ipc) ipc.answer(doc, id, outcome, data);\n";
constexpr const char* kEventBody =
    "const ipc = window.__ORVANTA_IPC__;\n"
    "if (ipc) ipc.event(name, data);\n";

auto& bridge_log() {
    static const auto logger = platform::logging::logger("framework::gtk");
    return *logger;
}

// JSON text the page parses; text that is not UTF-8 gets replacement characters rather than
// failing the dump.
template <typename J>
std::string json_text(const J& value) {
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

void add_script(WebKitUserContentManager* manager, const std::string& source) {
    // Top frame only: frames get no page scripts, and so never the key.
    std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

void call_finished(GObject* view, GAsyncResult* result, gpointer) {
    GError* raw = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw);
    GErrorPtr error(raw);
    if (value) g_object_unref(value);
    // A page that went away while its answer travelled is not an error of the bridge.
    if (error) bridge_log().debug("page call failed: {}", error->message);
}

void call_page(WebKitWebView* view, const char* body, GVariant* arguments) {
    webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr,
                                                   nullptr, call_finished, nullptr);
}

}  // namespace

PageBridge::PageBridge(BackendHost& host, std::string window_label, std::string key)
    : host_(host),
      window_label_(std::move(window_label)),
      key_(std::move(key)),
      manager_(GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())) {}

std::shared_ptr<PageBridge> PageBridge::create(BackendHost& host, std::string window_label,
                                               std::string_view key) {
    std::shared_ptr<PageBridge> bridge(
        new PageBridge(host, std::move(window_label), std::string(key)));
    WebKitUserContentManager* manager = bridge->manager_.get();

    std::string script(host.bridge_script());
    if (const auto at = script.find(kKeyPlaceholder); at != std::string::npos) {
        script.replace(at, kKeyPlaceholder.size(), bridge->key_);
    }
    add_script(manager, script);
    for (const auto& page_script : host.context().page_scripts) add_script(manager, page_script);

    // Connected before the channel exists, so no message can arrive unheard.
    bridge->message_signal_ =
        SignalConnection(manager, (std::string("script-message-received::") + kChannel).c_str(),
                         G_CALLBACK(on_script_message), bridge.get());
    webkit_user_content_manager_register_script_message_handler(manager, kChannel);
    return bridge;
}

PageBridge::~PageBridge() {
    message_signal_.disconnect();
    load_signal_.disconnect();
    if (manager_)
        webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kChannel);
}

void PageBridge::attach(WebKitWebView* view) {
    view_ = GObjectRef<WebKitWebView>::share(view);
    load_signal_ = SignalConnection(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void PageBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // From the commit on, the old document is gone and the new one has no page script yet.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageBridge*>(self)->page_ready_ = false;
}

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    if (!text) return;
    auto& bridge = *static_cast<PageBridge*>(self);
    try {
        bridge.handle_message(text.get());
    } catch (const std::exception& e) {
        bridge_log().warn("page message dropped: {}", e.what());
    }
}

void PageBridge::handle_message(const std::string& text) {
    // Page text is outside input: a hostile nesting depth must not exhaust the stack.
    const auto parsed = framework::parse_untrusted_json(text);
    if (!parsed) {
        bridge_log().warn("page message that is not bounded JSON dropped");
        return;
    }
    const Json& message = *parsed;
    if (!message.is_object()) return;
    // Every frame of the page can reach the channel; only the top frame's page script knows the
    // key, so anything without it comes from a frame that must not use the bridge.
    const auto key = message.find("key");
    if (key == message.end() || !key->is_string() || key->get_ref<const std::string&>() != key_) {
        bridge_log().debug("message without the bridge key dropped");
        return;
    }
    const auto kind = message.value("kind", std::string());
    if (kind == "ready") {
        page_ready_ = true;
        while (!waiting_events_.empty()) {
            auto [event, payload] = std::move(waiting_events_.front());
            waiting_events_.pop_front();
            deliver(event, payload);
        }
        return;
    }
    if (kind != "invoke") return;
    const auto document = message.find("doc");
    const auto id = message.find("id");
    // Without these there is nobody to answer.
    if (document == message.end() || !document->is_string() || id == message.end() ||
        !id->is_number_unsigned() ||
        id->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return;
    }
    handle_invoke(document->get<std::string>(),
                  static_cast<std::uint32_t>(id->get<std::uint64_t>()), message);
}

void PageBridge::handle_invoke(std::string document, std::uint32_t id, const Json& message) {
    const auto name = message.find("name");
    if (name == message.end() || !name->is_string()) {
        answer(document, id, std::unexpected(std::string("invalid command name")));
        return;
    }
    Invoke call;
    call.command = name->get<std::string>();
    if (const auto args = message.find("args"); args != message.end()) call.args = *args;
    call.window_label = window_label_;
    call.webview_label = window_label_;
    // The page's own claim about where it comes from is not asked for: the web view knows.
    const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
    call.origin.uri = uri ? uri : "";
    call.origin.local = is_local_uri(call.origin.uri);
    call.resolver = Resolver(call.command, [weak = weak_from_this(), document = std::move(document),
                                            id](InvokeResult result) {
        post_to_main([weak, document, id, result = std::move(result)] {
            if (auto self = weak.lock()) self->answer(document, id, result);
        });
    });
    host_.dispatch(std::move(call));
}

void PageBridge::answer(const std::string& document, std::uint32_t id, const InvokeResult& result) {
    if (!view_) return;
    const std::string data = result ? json_text(*result) : json_text(Json(result.error()));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "doc", g_variant_new_string(document.c_str()));
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_uint32(id));
    // The engine takes no boolean arguments; the outcome goes as a word.
    g_variant_builder_add(&args, "{sv}", "outcome",
                          g_variant_new_string(result ? "resolve" : "reject"));
    g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string(data.c_str()));
    call_page(view_.get(), kAnswerBody, g_variant_builder_end(&args));
}

void PageBridge::emit(std::string_view event, std::string payload_json) {
    if (!page_ready_) {
        waiting_events_.emplace_back(std::string(event), std::move(payload_json));
        return;
    }
    deliver(std::string(event), payload_json);
}

void PageBridge::deliver(const std::string& event, const std::string& payload_json) {
    if (!view_) return;
    // GVariant strings must be UTF-8; a name from native code need not be.
    GCharPtr name(g_utf8_make_valid(event.data(), static_cast<gssize>(event.size())));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.get()));
    g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string(payload_json.c_str()));
    call_page(view_.get(), kEventBody, g_variant_builder_end(&args));
}

}  // namespace framework::gtk
