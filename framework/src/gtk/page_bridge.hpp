#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/backend.hpp"
#include "framework/invoke.hpp"
#include "gtk/glib_handles.hpp"

namespace framework::gtk {

// The native end of one web view's command bridge: it installs the page scripts, takes the
// page's messages, hands them to the host as invocations and carries answers and events back.
// Lives on the main thread; answers may come from any thread.
class PageBridge : public std::enable_shared_from_this<PageBridge> {
  public:
    // The name of the one script-message channel the page script posts to.
    static constexpr const char* kChannel = "orvanta";

    // The most a page message may carry; larger calls are rejected unread.
    static constexpr std::size_t kMaxMessageBytes = std::size_t{32} << 20;

    // `key` is the value the page script must show on every message; only the top frame's
    // page script is given it.
    static std::shared_ptr<PageBridge> create(BackendHost& host, std::string window_label,
                                              std::string_view key);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // The content manager to build the web view with; it holds the page scripts.
    WebKitUserContentManager* content_manager() const { return manager_.get(); }
    // Starts following the web view's page loads.
    void attach(WebKitWebView* view);

    // Delivers an event to the page, or keeps it until the page script has announced itself.
    void emit(std::string_view event, std::string payload_json);

  private:
    PageBridge(BackendHost& host, std::string window_label, std::string key);

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    void take_message(JSCValue* value);
    JSCValue* sorter(JSCContext* context);
    // `too_large` marks a message cut to its envelope because it carried too much.
    void handle_message(std::string_view message, bool too_large);
    // `rest` is the message after its call id: the name line and the arguments.
    void handle_invoke(std::string document, std::uint32_t id, std::string_view rest,
                       bool too_large);
    void page_ready();
    void answer(const std::string& document, std::uint32_t id, bool resolved, std::string data);
    void deliver(const std::string& event, std::string payload_json);

    BackendHost& host_;
    std::string window_label_;
    std::string key_;
    GObjectRef<WebKitUserContentManager> manager_;
    GObjectRef<WebKitWebView> view_;
    // The check that sorts the channel's messages, made once for the engine's message context.
    GObjectRef<JSCContext> sorter_context_;
    GObjectRef<JSCValue> sorter_;
    SignalConnection message_signal_;
    SignalConnection load_signal_;
    // Between a page's commit and its page script's announcement events wait here.
    bool page_ready_ = false;
    std::deque<std::pair<std::string, std::string>> waiting_events_;
};

}  // namespace framework::gtk
