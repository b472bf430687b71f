#include "platform/gtk/script_bridge.hpp"

#include <malloc.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "app/app_origin.hpp"
#include "bridge/message.hpp"
#include "glib/handles.hpp"
#include "platform/gtk/c_boundary.hpp"
#include "platform/gtk/glib_executor.hpp"

namespace linkhaven::platform::gtk {

namespace {

struct BridgeEndpoint {
    WebKitWebView* view;  // borrowed: the view owns the content manager this endpoint serves
    std::string window_label;
    bridge::Router* router;
    bridge::Executor* executor;
};

std::atomic<bool> delivering{true};

using script_reply_ptr = glib::handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

constexpr std::size_t kLargeAnswer = 1 << 20;

constexpr const char* kNotText = "invalid message: expected {cmd, args} as JSON text";

/// The WebKit side of one pending answer. Touched only on the main thread: an answer dropped on
/// another thread (at shutdown) leaks its references rather than release them there.
struct PendingReply {
    script_reply_ptr reply;
    glib::g_object_ptr<JSCContext> context;
    std::thread::id main_thread = std::this_thread::get_id();

    PendingReply() = default;
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (std::this_thread::get_id() == main_thread) return;
        static_cast<void>(reply.release());
        static_cast<void>(context.release());
    }
};

bridge::Reply make_reply(WebKitScriptMessageReply* raw_reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply.reset(webkit_script_message_reply_ref(raw_reply));
    pending->context = glib::retain(context);
    return bridge::Reply([pending](std::string envelope) {
        if (!delivering) return;
        queue_on_main([pending, envelope = std::move(envelope)]() mutable {
            if (!delivering || !pending->reply) return;
            auto value = glib::adopt(jsc_value_new_string(pending->context.get(), envelope.c_str()));
            webkit_script_message_reply_return_value(pending->reply.get(), value.get());
            pending->reply.reset();
            pending->context.reset();
#ifdef __GLIBC__
            // A large answer (every row of a long list) passed through several buffers of its size;
            // once they are gone, their pages go back to the system instead of staying with the
            // idle process.
            if (envelope.size() >= kLargeAnswer) {
                value.reset();
                std::string().swap(envelope);
                malloc_trim(0);
            }
#endif
        });
    });
}

void handle_message(JSCValue* message, WebKitScriptMessageReply* raw_reply, gpointer data) {
    auto& endpoint = *static_cast<BridgeEndpoint*>(data);
    bridge::Reply reply = make_reply(raw_reply, jsc_value_get_context(message));

    // The page posts each call as JSON text (see bridge::parse_message for why).
    if (!jsc_value_is_string(message)) {
        reply.reject(kNotText);
        return;
    }
    glib::g_str_ptr json(jsc_value_to_string(message));
    auto parsed = bridge::parse_message(json ? json.get() : "", endpoint.window_label);
    json.reset();
    if (auto* error = std::get_if<std::string>(&parsed)) {
        reply.reject(*error);
        return;
    }
    auto& call = std::get<bridge::Call>(parsed);
    const char* current = webkit_web_view_get_uri(endpoint.view);
    if (!current || !app::is_app_uri(current)) {
        reply.reject("Command " + call.command + " not allowed from " + (current ? current : "an unknown page"));
        return;
    }
    try {
        endpoint.router->dispatch(std::move(call), reply);
    } catch (const std::exception& e) {
        reply.reject(e.what());
    }
}

// Whatever fails here, the reply made for the message still answers the page when it is dropped.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply, gpointer data) {
    at_c_boundary("cannot handle a bridge message", [&] { handle_message(message, raw_reply, data); });
    return TRUE;
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, message);
    return TRUE;
}

}  // namespace

void stop_reply_delivery() { delivering = false; }

void connect_script_bridge(WebKitUserContentManager* manager, WebKitWebView* view, std::string window_label,
                           bridge::Router& router, bridge::Executor& executor) {
    auto* endpoint = new BridgeEndpoint{view, std::move(window_label), &router, &executor};
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeName;
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(on_message), endpoint,
        [](gpointer data, GClosure*) { delete static_cast<BridgeEndpoint*>(data); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeName, nullptr);
}

void connect_echo_handler(WebKitUserContentManager* manager) {
    const std::string signal = std::string("script-message-with-reply-received::") + kEchoName;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_echo), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kEchoName, nullptr);
}

}  // namespace linkhaven::platform::gtk
