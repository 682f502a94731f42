/*
 * Carries one command's answer to its sink exactly once: every Resolver copy shares one State, and
 * the first resolve or reject wins while later ones return false. When the last copy goes, the
 * State's destructor sends a rejection if nothing was sent. The free functions build the error
 * texts for missing keys, invalid arguments and unknown or disallowed commands, and json_type_name
 * describes a value's kind for those texts.
 */
#include "framework/invoke.hpp"

#include <atomic>

namespace framework {

struct Resolver::State {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};

    bool answer(InvokeResult result) {
        // exchange returns the earlier flag, so among concurrent callers on any thread only the
        // first sees false and reaches the sink.
        if (answered.exchange(true)) return false;
        if (sink) sink(std::move(result));
        return true;
    }

    ~State() {
        // The page must never wait for an answer that can no longer come.
        answer(std::unexpected("command " + command + " ended without an answer"));
    }
};

Resolver::Resolver(std::string command, Sink sink)
    : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->sink = std::move(sink);
}

bool Resolver::respond(InvokeResult result) const {
    // A Resolver without state sends nothing and reports false.
    return state_ && state_->answer(std::move(result));
}

bool Resolver::resolve(OrderedJson value) const { return respond(std::move(value)); }

bool Resolver::reject(std::string message) const {
    return respond(std::unexpected(std::move(message)));
}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

std::string missing_key_error(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key,
                              std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(cause);
}

std::string command_not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string command_not_allowed(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

namespace detail {
// Scalars carry their JSON text, containers only their kind: true gives "boolean `true`", 5 gives
// "integer `5`", and "a" gives string "a" with its quotes.
std::string json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}
}  // namespace detail

}  // namespace framework
