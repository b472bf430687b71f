#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace linkhaven::bridge {

using Json = nlohmann::ordered_json;  // keeps key order: rows list columns in order

/// One message from the page: a command name and its argument object, plus who sent it.
struct Call {
    std::string command;
    Json args = Json::object();
    std::string window_label;  // the window whose page sent the call ("main")
};

/// The one answer to a call. Copies share one state: the first resolve or reject is delivered,
/// every later one is ignored, so a call is answered exactly once whoever answers it.
/// The sink receives the envelope text: {"ok": value} or {"err": "text"}. The sink must be safe to
/// call from any thread; the platform's sink hops to the main thread before touching WebKit.
class Reply {
public:
    using Sink = std::function<void(std::string envelope)>;

    explicit Reply(Sink sink);

    void resolve(const Json& value) const;
    /// Resolves with a value that is already JSON text (a large answer written once by its maker);
    /// the caller guarantees it is one valid JSON value.
    void resolve_json(std::string_view json_text) const;
    void reject(const std::string& message) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

/// Where work runs. The platform provides the real one (GLib main context and a worker pool);
/// tests use an inline one.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void run_on_main(std::function<void()> task) = 0;
    virtual void run_on_worker(std::function<void()> task) = 0;
};

}  // namespace linkhaven::bridge
