/*
 * Parses answer bodies straight into records and writes records back out as ordered JSON.
 * read_record builds a RecordReader, which pulls tokens from a JsonReader and picks the read for
 * each C++ type at compile time. Records are read through their Listed table: each entry holds a
 * key, whether it is required, and a function pointer that reads into one member. The first fault
 * ends the read. That fault is either the reader's own error or a refusal whose text is prefixed
 * with the dotted Path of the value. The writers put every field in a fixed order and write an
 * absent optional as null, so the output always has the same keys.
 */
#include "tolvi_bridge/records.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "framework/invoke.hpp"
#include "tolvi_bridge/json_reader.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::commands {
namespace {

using framework::Json;
using framework::OrderedJson;
using Token = JsonReader::Token;

// Prefix of every error whole() returns, whether the cause is the text itself or a value the
// record refuses.
constexpr std::string_view kUndecodable = "error decoding response body: ";

// Where a value sits in the answer, kept as a chain on the stack and written out only for an
// error: "items[1].capabilities".
struct Path {
    // Each child points at the Path it was made from on the caller's stack, so a Path must not
    // outlive its parent.
    const Path* parent = nullptr;
    std::string_view key;  // a member, or
    std::size_t index = 0;  // an element when key is empty
    // True only for a default-built Path; member() and element() both clear it, so only the top of
    // the chain writes nothing.
    bool root = true;

    Path member(std::string_view name) const { return {this, name, 0, false}; }
    Path element(std::size_t i) const { return {this, {}, i, false}; }

    // Builds from the root down; a member after the root gets no leading dot. For example, root,
    // then member("items"), element(1) and member("capabilities") gives "items", then "items[1]",
    // then "items[1].capabilities".
    std::string text() const {
        if (root) return {};
        std::string out = parent->text();
        if (!key.empty()) {
            if (!out.empty()) out += '.';
            out += key;
        } else {
            out += "[" + std::to_string(index) + "]";
        }
        return out;
    }
};

// Lets read() choose the optional branch and lets field() mark optionals as not required.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

class RecordReader;

// One listed key of a record and how its value is read.
template <typename Record>
struct Field {
    std::string_view key;
    bool required;
    bool (*read)(RecordReader&, const Path&, Record&);
};

template <typename Record, typename T, T Record::*Member>
bool read_member(RecordReader& reader, const Path& path, Record& record);

// A Json member is therefore required, yet null satisfies it, because the Json branch of read()
// accepts any value.
template <typename Record, typename T, T Record::*Member>
constexpr Field<Record> field(std::string_view key) {
    // An optional field may be missing; a JSON-value field must be there, even as null.
    return {key, !IsOptional<T>::value, &read_member<Record, T, Member>};
}

// Only declared: a record type without a specialization fails to compile. A field's position in
// its table is its bit in read_fields' seen mask.
template <typename Record>
struct Listed;

template <>
struct Listed<HealthResponse> {
    static constexpr std::string_view name = "HealthResponse";
    using R = HealthResponse;
    static constexpr Field<R> fields[] = {
        field<R, std::string, &R::status>("status"),
        field<R, Json, &R::services>("services"),
    };
};

template <>
struct Listed<AgentItem> {
    static constexpr std::string_view name = "AgentItem";
    using R = AgentItem;
    static constexpr Field<R> fields[] = {
        field<R, std::string, &R::id>("id"),
        field<R, std::string, &R::name>("name"),
        field<R, std::string, &R::status>("status"),
        field<R, std::optional<std::string>, &R::currentTask>("currentTask"),
        field<R, std::vector<std::string>, &R::capabilities>("capabilities"),
    };
};

template <>
struct Listed<AgentList> {
    static constexpr std::string_view name = "AgentList";
    using R = AgentList;
    static constexpr Field<R> fields[] = {
        field<R, std::vector<AgentItem>, &R::items>("items"),
    };
};

template <>
struct Listed<MemoryItem> {
    static constexpr std::string_view name = "MemoryItem";
    using R = MemoryItem;
    static constexpr Field<R> fields[] = {
        field<R, std::string, &R::id>("id"),
        field<R, std::string, &R::title>("title"),
        field<R, std::string, &R::summary>("summary"),
        field<R, double, &R::confidence>("confidence"),
        field<R, std::string, &R::createdAt>("createdAt"),
    };
};

template <>
struct Listed<MemoryList> {
    static constexpr std::string_view name = "MemoryList";
    using R = MemoryList;
    static constexpr Field<R> fields[] = {
        field<R, std::vector<MemoryItem>, &R::items>("items"),
    };
};

template <>
struct Listed<GoalItem> {
    static constexpr std::string_view name = "GoalItem";
    using R = GoalItem;
    static constexpr Field<R> fields[] = {
        field<R, std::string, &R::id>("id"),
        field<R, std::string, &R::title>("title"),
        field<R, std::string, &R::status>("status"),
        field<R, std::uint32_t, &R::priority>("priority"),
    };
};

template <>
struct Listed<GoalList> {
    static constexpr std::string_view name = "GoalList";
    using R = GoalList;
    static constexpr Field<R> fields[] = {
        field<R, std::vector<GoalItem>, &R::items>("items"),
    };
};

template <>
struct Listed<WorkflowStatus> {
    static constexpr std::string_view name = "WorkflowStatus";
    using R = WorkflowStatus;
    static constexpr Field<R> fields[] = {
        field<R, std::string, &R::workflowId>("workflowId"),
        field<R, std::string, &R::stage>("stage"),
        field<R, std::uint32_t, &R::progress>("progress"),
        field<R, std::optional<std::string>, &R::goalId>("goalId"),
        field<R, std::optional<std::string>, &R::error>("error"),
        field<R, std::optional<Json>, &R::result>("result"),
    };
};

template <>
struct Listed<EventList> {
    static constexpr std::string_view name = "EventList";
    using R = EventList;
    static constexpr Field<R> fields[] = {
        field<R, std::vector<Json>, &R::events>("events"),
    };
};

// Builds a record straight from the text. The first problem ends the reading: a fault of the
// text itself (the reader's error) or a value the record cannot take.
class RecordReader {
public:
    // One reader per body; the JsonReader holds the position and the first text error, and
    // problem_ holds the first refused value.
    explicit RecordReader(std::string_view body) : in_(body) {}

    template <typename T>
    std::expected<T, std::string> whole() {
        // Value-initialized, so fields never seen keep their defaults: an empty string, 0, or an
        // absent optional.
        T out{};
        // finish() runs only after a whole value was read, so text after the value is refused. The
        // reader's error is chosen first, because a text fault leaves problem_ empty.
        if (read(Path{}, out) && in_.finish()) return out;
        return std::unexpected(std::string(kUndecodable) +
                               (in_.failed() ? in_.error() : problem_));
    }

    template <typename T>
    bool read(const Path& path, T& out) {
        // When peek() finds no value, the reader has already recorded why.
        const auto token = in_.peek();
        if (!token) return false;
        // Tested before the optional branch, so std::optional<Json> still goes through the
        // optional branch, where a null result leaves it absent.
        if constexpr (std::is_same_v<T, Json>) {
            return in_.read_value(out);
        } else if constexpr (IsOptional<T>::value) {
            // Null and missing both leave the field absent.
            if (*token == Token::Null) return in_.read_literal(*token);
            // Reads into a newly engaged value; if that read fails, the whole read fails with it.
            return read(path, out.emplace());
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (*token != Token::String) return wrong_type(path, *token, "a string");
            return in_.read_string(out);
        } else if constexpr (std::is_same_v<T, double>) {
            if (*token != Token::Number) return wrong_type(path, *token, "f64");
            Json value;
            const auto number = in_.read_number();
            if (!number || !in_.number_value(*number, value)) return false;
            // number_value has already refused numbers a double cannot hold; an integer Json
            // converts here to the nearest double.
            out = value.get<double>();
            return true;
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
            if (*token != Token::Number) return wrong_type(path, *token, "u32");
            return read_unsigned(path, out);
        } else if constexpr (IsVector<T>::value) {
            if (*token != Token::Array) return wrong_type(path, *token, "a sequence");
            if (!in_.enter_container()) return false;
            // i is used only for the error path. emplace_back default-builds each element before
            // the element is read into it.
            for (std::size_t i = 0; in_.next_element(); ++i) {
                if (!read(path.element(i), out.emplace_back())) return false;
            }
            // next_element() gives false both when the array closes and on an error, so failed()
            // tells the two apart.
            return !in_.failed();
        } else {
            if (*token != Token::Object)
                return wrong_type(path, *token, "struct " + std::string(Listed<T>::name));
            return read_fields(path, std::span<const Field<T>>(Listed<T>::fields), out);
        }
    }

private:
    // An integer from 0 to 4294967295 only: 5.0, 1e3, -1 and -0 are refused like "5".
    bool read_unsigned(const Path& path, std::uint32_t& out) {
        const auto number = in_.read_number();
        if (!number) return false;
        Json value;
        if (!in_.number_value(*number, value)) return false;
        // So 5.0 and 1e3 are refused as a non-integer type, not as an out-of-range value.
        if (value.is_number_float()) return refuse_as(path, value, "u32");
        // The sign is tested first, so get<std::uint64_t>() never runs on a negative integer. This
        // also refuses -0. For example, 4294967296 passes the sign test and is then refused as
        // larger than the u32 maximum.
        if (number->negative ||
            value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return refuse(path, "invalid value: integer `" + std::string(number->text) +
                                    "`, expected u32");
        out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
        return true;
    }

    template <typename Record>
    bool read_fields(const Path& path, std::span<const Field<Record>> fields, Record& out) {
        // seen keeps one bit per listed field in 32 bits.
        static_assert(std::size(Listed<Record>::fields) <= 32);
        std::uint32_t seen = 0;
        // One buffer reused for every key; it is overwritten on each call to next_member.
        std::string key;
        if (!in_.enter_container()) return false;
        while (in_.next_member(&key)) {
            std::size_t i = 0;
            while (i < fields.size() && fields[i].key != key) ++i;
            // Unlisted keys are not the record's: their values are checked as JSON, nothing
            // more.
            if (i == fields.size()) {
                if (!in_.skip_value()) return false;
                continue;
            }
            // Only listed keys are checked for duplicates; an unlisted key given twice is skipped
            // both times.
            if (seen & (std::uint32_t{1} << i))
                return refuse(path, "duplicate field `" + key + "`");
            seen |= std::uint32_t{1} << i;
            // The Path takes the table's key, which has static storage, not key, whose text
            // changes at the next member.
            if (!fields[i].read(*this, path.member(fields[i].key), out)) return false;
        }
        if (in_.failed()) return false;
        // Checked only after the object has closed, since a required key may come last.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !(seen & (std::uint32_t{1} << i)))
                return refuse(path, "missing field `" + std::string(fields[i].key) + "`");
        }
        return true;
    }

    // An array or object is refused without being read, which ends the read anyway. A scalar is
    // read first, so malformed text reports the reader's error and a well-formed value is named by
    // its type. For example, "5" where a u32 is wanted gives "invalid type: …, expected u32".
    bool wrong_type(const Path& path, Token token, std::string_view expected) {
        if (token == Token::Array)
            return refuse(path, "invalid type: sequence, expected " + std::string(expected));
        if (token == Token::Object)
            return refuse(path, "invalid type: map, expected " + std::string(expected));
        Json value;
        if (!in_.read_value(value)) return false;
        return refuse_as(path, value, expected);
    }

    bool refuse_as(const Path& path, const Json& value, std::string_view expected) {
        return refuse(path, "invalid type: " + framework::detail::json_type_name(value) +
                                ", expected " + std::string(expected));
    }

    // Always returns false so callers can return it directly. At the root the cause stands alone;
    // deeper it reads, for example, "items[1].capabilities: missing field `id`".
    bool refuse(const Path& path, std::string cause) {
        const std::string where = path.text();
        problem_ = where.empty() ? std::move(cause) : where + ": " + cause;
        return false;
    }

    JsonReader in_;
    std::string problem_;
};

// Bridges a table's untyped function pointer to the typed read() for that one member.
template <typename Record, typename T, T Record::*Member>
bool read_member(RecordReader& reader, const Path& path, Record& record) {
    return reader.read(path, record.*Member);
}

OrderedJson optional_text(const std::optional<std::string>& value) {
    // An absent value is still written, as null, so the key is always present.
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson texts(const std::vector<std::string>& values) {
    OrderedJson out = OrderedJson::array();
    for (const auto& value : values) out.push_back(value);
    return out;
}

// The explicit T at each call site picks which write_item overload becomes the function pointer.
template <typename T>
OrderedJson items_of(const std::vector<T>& items, OrderedJson (*write)(const T&)) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : items) out.push_back(write(item));
    return out;
}

OrderedJson write_item(const AgentItem& item) {
    OrderedJson out = OrderedJson::object();
    out["id"] = item.id;
    out["name"] = item.name;
    out["status"] = item.status;
    out["currentTask"] = optional_text(item.currentTask);
    out["capabilities"] = texts(item.capabilities);
    return out;
}

OrderedJson write_item(const MemoryItem& item) {
    OrderedJson out = OrderedJson::object();
    out["id"] = item.id;
    out["title"] = item.title;
    out["summary"] = item.summary;
    out["confidence"] = item.confidence;
    out["createdAt"] = item.createdAt;
    return out;
}

OrderedJson write_item(const GoalItem& item) {
    OrderedJson out = OrderedJson::object();
    out["id"] = item.id;
    out["title"] = item.title;
    out["status"] = item.status;
    out["priority"] = item.priority;
    return out;
}

// Also serves the bare WorkflowStatus array through write_record.
OrderedJson write_item(const WorkflowStatus& status) {
    OrderedJson out = OrderedJson::object();
    out["workflowId"] = status.workflowId;
    out["stage"] = status.stage;
    out["progress"] = status.progress;
    out["goalId"] = optional_text(status.goalId);
    out["error"] = optional_text(status.error);
    // A generic value converted into the ordered form keeps its sorted keys at every depth.
    out["result"] = status.result ? OrderedJson(*status.result) : OrderedJson(nullptr);
    return out;
}

// Puts the items under a single key, giving the same outer shape as the records read.
OrderedJson wrap(std::string_view key, OrderedJson items) {
    OrderedJson out = OrderedJson::object();
    out[std::string(key)] = std::move(items);
    return out;
}

}  // namespace

template <typename Record>
std::expected<Record, std::string> read_record(std::string_view body) {
    // A fresh reader per body, so no position or error carries over between calls.
    return RecordReader(body).whole<Record>();
}

// These explicit instantiations are the only read_record types other files can link to.
template std::expected<HealthResponse, std::string> read_record<HealthResponse>(std::string_view);
template std::expected<AgentList, std::string> read_record<AgentList>(std::string_view);
template std::expected<MemoryList, std::string> read_record<MemoryList>(std::string_view);
template std::expected<GoalList, std::string> read_record<GoalList>(std::string_view);
template std::expected<WorkflowStatus, std::string> read_record<WorkflowStatus>(std::string_view);
template std::expected<std::vector<WorkflowStatus>, std::string> read_record<std::vector<WorkflowStatus>>(std::string_view);
template std::expected<EventList, std::string> read_record<EventList>(std::string_view);

std::expected<Json, std::string> read_json_value(std::string_view body) {
    // Uses the Json branch of read(): any value, under the same depth limit and whitespace-only
    // tail as records.
    return RecordReader(body).whole<Json>();
}

OrderedJson write_record(const HealthResponse& record) {
    OrderedJson out = OrderedJson::object();
    out["status"] = record.status;
    // Converting to the ordered form keeps a null services value as null.
    out["services"] = OrderedJson(record.services);
    return out;
}

OrderedJson write_record(const AgentList& record) {
    return wrap("items", items_of<AgentItem>(record.items, write_item));
}

OrderedJson write_record(const MemoryList& record) {
    return wrap("items", items_of<MemoryItem>(record.items, write_item));
}

OrderedJson write_record(const GoalList& record) {
    return wrap("items", items_of<GoalItem>(record.items, write_item));
}

OrderedJson write_record(const WorkflowStatus& record) { return write_item(record); }

OrderedJson write_record(const std::vector<WorkflowStatus>& records) {
    return items_of<WorkflowStatus>(records, write_item);
}

OrderedJson write_record(const EventList& record) {
    OrderedJson events = OrderedJson::array();
    // Each event is converted as a whole; objects inside come out with sorted keys.
    for (const auto& event : record.events) events.push_back(OrderedJson(event));
    return wrap("events", std::move(events));
}

std::string invalid_response(std::string_view description) {
    return "Invalid response: " + std::string(description);
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
