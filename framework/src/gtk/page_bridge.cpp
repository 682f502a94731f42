#include "gtk/page_bridge.hpp"

#include <charconv>
#include <exception>
#include <limits>
#include <optional>

#include "framework/context.hpp"
#include "gtk/main_thread.hpp"
#include "gtk/origin.hpp"
#include "platform/logging.hpp"

namespace framework::gtk {
namespace {

// Where the page script expects the native side's key.
constexpr std::string_view kKeyPlaceholder = "__ORVANTA_BRIDGE_KEY__";
// Where it expects the largest message it may send.
constexpr std::string_view kMaxMessagePlaceholder = "__ORVANTA_MAX_MESSAGE__";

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

// The engine only borrows the arguments: they are sunk here and let go once the call is made.
void call_page(WebKitWebView* view, const char* body, GVariant* arguments) {
    const GVariantPtr owned = adopt_variant(arguments);
    webkit_web_view_call_async_javascript_function(view, body, -1, owned.get(), nullptr, nullptr,
                                                   nullptr, call_finished, nullptr);
}

// A string variant over text written once: the variant keeps the text instead of a copy. The
// text is JSON written by the bridge, so it is UTF-8 without NUL bytes.
GVariant* text_variant(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
        [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

// Takes the next line of at most `limit` bytes off the front of `rest`.
std::optional<std::string_view> take_line(std::string_view& rest, std::size_t limit) {
    const auto end = rest.substr(0, limit + 1).find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const auto line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
}

// The page's document name: hex digits the page script drew at random.
bool valid_document(std::string_view document) {
    return !document.empty() && document.size() <= 64 &&
           document.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::uint32_t> call_id(std::string_view text) {
    std::uint32_t id = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, id);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return id;
}

// Compares without stopping at the first difference, so the time taken says nothing about
// how much of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string invalid_args(std::string_view command, std::string_view reason) {
    return "invalid args for command `" + std::string(command) + "`: " + std::string(reason);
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
    if (const auto at = script.find(kMaxMessagePlaceholder); at != std::string::npos) {
        script.replace(at, kMaxMessagePlaceholder.size(), std::to_string(kMaxMessageBytes));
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
    auto& bridge = *static_cast<PageBridge*>(self);
    try {
        bridge.take_message(webkit_javascript_result_get_js_value(result));
    } catch (const std::exception& e) {
        bridge_log().warn("page message dropped: {}", e.what());
    }
}

JSCValue* PageBridge::sorter(JSCContext* context) {
    if (sorter_context_.get() != context) {
        // Runs in the engine's own context for message values, never in a page. Nothing but
        // the page script's texts, which begin with the key, is looked at further; a text too
        // large to take is cut to its envelope, so the call can still be answered.
        const std::string source =
            "(function (m) {\n"
            "  if (typeof m !== 'string' || !m.startsWith('" +
            key_ +
            "\\n')) return null;\n"
            "  return m.length <= " +
            std::to_string(kMaxMessageBytes) +
            " ? m : [m.slice(0, 2048)];\n"
            "})";
        sorter_ = GObjectRef<JSCValue>::adopt(
            jsc_context_evaluate(context, source.c_str(), static_cast<gssize>(source.size())));
        sorter_context_ = GObjectRef<JSCContext>::share(context);
    }
    return sorter_.get();
}

void PageBridge::take_message(JSCValue* value) {
    // Frames post whatever they like; only texts are candidates, and they are sorted without
    // being copied out, so a frame's flood of large texts costs the main thread next to nothing.
    if (!value || !jsc_value_is_string(value)) return;
    JSCValue* sort = sorter(jsc_value_get_context(value));
    if (!sort || !jsc_value_is_function(sort)) return;
    const auto sorted = GObjectRef<JSCValue>::adopt(
        jsc_value_function_call(sort, JSC_TYPE_VALUE, value, G_TYPE_NONE));
    if (!sorted) return;
    bool too_large = false;
    JSCValue* text = sorted.get();
    GObjectRef<JSCValue> head;
    if (jsc_value_is_array(text)) {
        head = GObjectRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(text, 0));
        text = head.get();
        too_large = true;
    }
    if (!text || !jsc_value_is_string(text)) return;
    // By length: a NUL byte in the text stays part of it.
    GBytesPtr bytes(jsc_value_to_string_as_bytes(text));
    if (!bytes) return;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    handle_message(std::string_view(data ? data : "", size), too_large || size > kMaxMessageBytes);
}

void PageBridge::handle_message(std::string_view message, bool too_large) {
    // The envelope goes before the arguments as lines: the key, the kind, the document, the
    // call id and the command name as a JSON string; the rest is the arguments' JSON text.
    // Every frame of the page can reach the channel; only the top frame's page script knows the
    // key, so anything without it is dropped before a byte more is looked at.
    if (message.size() <= key_.size() || message[key_.size()] != '\n' ||
        !same_key(message.substr(0, key_.size()), key_)) {
        return;
    }
    std::string_view rest = message.substr(key_.size() + 1);
    const auto kind = take_line(rest, 16);
    const auto document = kind ? take_line(rest, 64) : std::nullopt;
    const auto id_text = document ? take_line(rest, 10) : std::nullopt;
    const auto id = id_text ? call_id(*id_text) : std::nullopt;
    // Without these there is nobody to answer; the page script always writes them.
    if (!id || !valid_document(*document)) {
        bridge_log().warn("page message with a malformed envelope dropped");
        return;
    }
    if (*kind == "ready") {
        page_ready();
        return;
    }
    // The page script sends only the envelope of a call whose arguments are too large.
    if (*kind == "oversized")
        too_large = true;
    else if (*kind != "invoke")
        return;
    handle_invoke(std::string(*document), *id, rest, too_large);
}

void PageBridge::page_ready() {
    page_ready_ = true;
    while (!waiting_events_.empty()) {
        auto [event, payload] = std::move(waiting_events_.front());
        waiting_events_.pop_front();
        deliver(event, std::move(payload));
    }
}

void PageBridge::handle_invoke(std::string document, std::uint32_t id, std::string_view rest,
                               bool too_large) {
    constexpr std::size_t kMaxNameLine = 1024;
    const auto name_line = take_line(rest, kMaxNameLine);
    std::optional<Json> name;
    if (name_line) name = parse_untrusted_json(*name_line, 0);
    if (!name || !name->is_string()) {
        answer(document, id, false, json_text(Json("invalid command name")));
        return;
    }
    Invoke call;
    call.command = std::move(name->get_ref<std::string&>());
    // Checked on the size alone, before the arguments are read.
    if (too_large) {
        answer(document, id, false,
               json_text(Json(invalid_args(
                   call.command,
                   "too large: more than " + std::to_string(kMaxMessageBytes) + " bytes"))));
        return;
    }
    auto args = read_untrusted_json(rest);
    if (!args) {
        answer(document, id, false, json_text(Json(invalid_args(call.command, args.error()))));
        return;
    }
    call.args = std::move(*args);
    call.window_label = window_label_;
    call.webview_label = window_label_;
    // The page's own claim about where it comes from is not asked for: the web view knows.
    const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
    call.origin.uri = uri ? uri : "";
    call.origin.local = is_local_uri(call.origin.uri);
    call.resolver = Resolver(call.command, [weak = weak_from_this(), document = std::move(document),
                                            id](InvokeResult result) {
        // Written once, on the thread that answers, and carried to the page as it is.
        const bool resolved = result.has_value();
        std::string data = resolved ? json_text(*result) : json_text(Json(result.error()));
        // An answer given on the main thread (the commands answered at once) goes straight
        // out: handing it to the page is itself asynchronous, so nothing runs inside the
        // caller.
        if (g_main_context_is_owner(g_main_context_default())) {
            if (auto self = weak.lock()) self->answer(document, id, resolved, std::move(data));
            return;
        }
        post_to_main([weak, document, id, resolved, data = std::move(data)]() mutable {
            if (auto self = weak.lock()) self->answer(document, id, resolved, std::move(data));
        });
    });
    host_.dispatch(std::move(call));
}

void PageBridge::answer(const std::string& document, std::uint32_t id, bool resolved,
                        std::string data) {
    if (!view_) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "doc", g_variant_new_string(document.c_str()));
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_uint32(id));
    // The engine takes no boolean arguments; the outcome goes as a word.
    g_variant_builder_add(&args, "{sv}", "outcome",
                          g_variant_new_string(resolved ? "resolve" : "reject"));
    g_variant_builder_add(&args, "{sv}", "data", text_variant(std::move(data)));
    call_page(view_.get(), kAnswerBody, g_variant_builder_end(&args));
}

void PageBridge::emit(std::string_view event, std::string payload_json) {
    if (!page_ready_) {
        waiting_events_.emplace_back(std::string(event), std::move(payload_json));
        return;
    }
    deliver(std::string(event), std::move(payload_json));
}

void PageBridge::deliver(const std::string& event, std::string payload_json) {
    if (!view_) return;
    // GVariant strings must be UTF-8; a name from native code need not be.
    GCharPtr name(g_utf8_make_valid(event.data(), static_cast<gssize>(event.size())));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.get()));
    g_variant_builder_add(&args, "{sv}", "data", text_variant(std::move(payload_json)));
    call_page(view_.get(), kEventBody, g_variant_builder_end(&args));
}

}  // namespace framework::gtk
