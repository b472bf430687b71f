#include "bridge/call.hpp"

#include <atomic>
#include <utility>

namespace linkhaven::bridge {

namespace {

// Text from SQLite or the file system need not be valid UTF-8; an envelope must always serialise.
std::string envelope(const char* key, const Json& value) {
    Json out = Json::object();
    out[key] = value;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

struct Reply::State {
    explicit State(Sink s) : sink(std::move(s)) {}

    // The last copy of an unanswered reply still owes the page an answer: without one the page's
    // promise would wait forever.
    ~State() {
        if (!answered.exchange(true) && sink) {
            try {
                sink(envelope("err", "the command ended without an answer"));
            } catch (...) {
            }
        }
    }

    void deliver(std::string text) {
        if (answered.exchange(true)) return;
        if (sink) sink(std::move(text));
    }

    Sink sink;
    std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::resolve(const Json& value) const {
    if (state_->answered.load()) return;
    state_->deliver(envelope("ok", value));
}

void Reply::resolve_json(std::string_view json_text) const {
    if (state_->answered.load()) return;
    std::string text;
    text.reserve(json_text.size() + 8);
    text += "{\"ok\":";
    text += json_text;
    text += '}';
    state_->deliver(std::move(text));
}

void Reply::reject(const std::string& message) const {
    if (state_->answered.load()) return;
    state_->deliver(envelope("err", message));
}

bool Reply::answered() const { return state_->answered.load(); }

}  // namespace linkhaven::bridge
