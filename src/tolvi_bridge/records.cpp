#include "tolvi_bridge/records.hpp"

#include <limits>
#include <type_traits>
#include <utility>

#include "framework/invoke.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::commands {
namespace {

using framework::Json;
using framework::OrderedJson;

// Deeper answers are refused: building and writing JSON recurses, and a hostile nesting depth
// would otherwise end the host on a stack overflow.
constexpr std::size_t kMaxDepth = 128;

constexpr std::string_view kUndecodable = "error decoding response body: ";

// One parsed value. Unlike Json it keeps every member of an object in the order given, so a
// key that comes twice can be told from one that comes once.
struct Node {
    enum class Shape { Scalar, Array, Object };
    Shape shape = Shape::Scalar;
    Json scalar;  // Shape::Scalar only
    std::vector<Node> elements;
    std::vector<std::pair<std::string, Node>> members;
};

// Builds a Node tree from the parser's events, without recursion and with a depth limit.
class TreeBuilder {
public:
    bool null() { return put_scalar(Json(nullptr)); }
    bool boolean(bool value) { return put_scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put_scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put_scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) {
        return put_scalar(Json(value));
    }
    bool string(std::string& value) { return put_scalar(Json(std::move(value))); }
    bool binary(Json::binary_t&) {
        error_ = "binary value";  // only binary formats carry these, never JSON text
        return false;
    }
    bool start_object(std::size_t) { return open(Node::Shape::Object); }
    bool key(std::string& key) {
        open_.back().key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Shape::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the
        // library's tag.
        std::string_view what = e.what();
        if (const auto tag_end = what.find("] "); what.starts_with("[") && tag_end != what.npos)
            what.remove_prefix(tag_end + 2);
        error_ = what;
        return false;
    }

    std::expected<Node, std::string> finish(bool parsed) {
        if (!parsed || !root_)
            return std::unexpected(error_.empty() ? std::string("not a JSON value") : error_);
        return std::move(*root_);
    }

private:
    struct Frame {
        Node node;
        std::string key;  // the member now being read, in an object
    };

    bool open(Node::Shape shape) {
        if (open_.size() >= kMaxDepth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        open_.push_back(Frame{Node{.shape = shape, .scalar = {}, .elements = {}, .members = {}},
                              {}});
        return true;
    }
    bool close() {
        Node done = std::move(open_.back().node);
        open_.pop_back();
        return put(std::move(done));
    }
    bool put_scalar(Json value) {
        return put(Node{.shape = Node::Shape::Scalar, .scalar = std::move(value), .elements = {},
                        .members = {}});
    }
    bool put(Node node) {
        if (open_.empty()) {
            root_ = std::move(node);
            return true;
        }
        Frame& parent = open_.back();
        if (parent.node.shape == Node::Shape::Object) {
            parent.node.members.emplace_back(std::move(parent.key), std::move(node));
        } else {
            parent.node.elements.push_back(std::move(node));
        }
        return true;
    }

    std::vector<Frame> open_;
    std::optional<Node> root_;
    std::string error_;
};

std::expected<Node, std::string> parse(std::string_view body) {
    TreeBuilder builder;
    bool parsed = false;
    try {
        // Strict: text after the value is an error.
        parsed = Json::sax_parse(body, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return builder.finish(parsed);
}

// A value as the system's generic JSON: object keys sorted; of a key given twice the last wins.
Json to_generic(const Node& node) {
    switch (node.shape) {
        case Node::Shape::Scalar: return node.scalar;
        case Node::Shape::Array: {
            Json out = Json::array();
            for (const auto& element : node.elements) out.push_back(to_generic(element));
            return out;
        }
        case Node::Shape::Object: {
            Json out = Json::object();
            for (const auto& [key, value] : node.members) out[key] = to_generic(value);
            return out;
        }
    }
    return nullptr;
}

std::string describe(const Node& node) {
    switch (node.shape) {
        case Node::Shape::Array: return "sequence";
        case Node::Shape::Object: return "map";
        case Node::Shape::Scalar: break;
    }
    return framework::detail::json_type_name(node.scalar);
}

std::string member_path(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// The first problem met while reading; every read after it gives an empty value.
struct Problem {
    std::string text;

    explicit operator bool() const { return !text.empty(); }
    void set(const std::string& path, std::string cause) {
        if (!text.empty()) return;
        text = path.empty() ? std::move(cause) : path + ": " + cause;
    }
};

template <typename T>
constexpr std::string_view kRecordName = {};
template <>
constexpr std::string_view kRecordName<HealthResponse> = "HealthResponse";
template <>
constexpr std::string_view kRecordName<AgentItem> = "AgentItem";
template <>
constexpr std::string_view kRecordName<AgentList> = "AgentList";
template <>
constexpr std::string_view kRecordName<MemoryItem> = "MemoryItem";
template <>
constexpr std::string_view kRecordName<MemoryList> = "MemoryList";
template <>
constexpr std::string_view kRecordName<GoalItem> = "GoalItem";
template <>
constexpr std::string_view kRecordName<GoalList> = "GoalList";
template <>
constexpr std::string_view kRecordName<WorkflowStatus> = "WorkflowStatus";
template <>
constexpr std::string_view kRecordName<EventList> = "EventList";

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
void read_value(const Node& node, const std::string& path, Problem& problem, T& out);

// The members of one object as a record reads them.
class Fields {
public:
    Fields(const Node& object, std::string path, Problem& problem)
        : object_(object), path_(std::move(path)), problem_(problem) {}

    template <typename T>
    T required(std::string_view key) {
        T out{};
        const Node* node = find(key);
        if (problem_) return out;
        if (!node) {
            problem_.set(path_, "missing field `" + std::string(key) + "`");
            return out;
        }
        read_value(*node, member_path(path_, key), problem_, out);
        return out;
    }

    // Missing and null both leave the field absent.
    template <typename T>
    std::optional<T> optional(std::string_view key) {
        const Node* node = find(key);
        if (problem_ || !node) return std::nullopt;
        if (node->shape == Node::Shape::Scalar && node->scalar.is_null()) return std::nullopt;
        T out{};
        read_value(*node, member_path(path_, key), problem_, out);
        if (problem_) return std::nullopt;
        return out;
    }

private:
    const Node* find(std::string_view key) {
        const Node* found = nullptr;
        for (const auto& [name, value] : object_.members) {
            if (name != key) continue;
            if (found) {
                problem_.set(path_, "duplicate field `" + std::string(key) + "`");
                return nullptr;
            }
            found = &value;
        }
        return found;
    }

    const Node& object_;
    std::string path_;
    Problem& problem_;
};

void read_fields(Fields& f, HealthResponse& out) {
    out.status = f.required<std::string>("status");
    out.services = f.required<Json>("services");
}

void read_fields(Fields& f, AgentItem& out) {
    out.id = f.required<std::string>("id");
    out.name = f.required<std::string>("name");
    out.status = f.required<std::string>("status");
    out.currentTask = f.optional<std::string>("currentTask");
    out.capabilities = f.required<std::vector<std::string>>("capabilities");
}

void read_fields(Fields& f, AgentList& out) {
    out.items = f.required<std::vector<AgentItem>>("items");
}

void read_fields(Fields& f, MemoryItem& out) {
    out.id = f.required<std::string>("id");
    out.title = f.required<std::string>("title");
    out.summary = f.required<std::string>("summary");
    out.confidence = f.required<double>("confidence");
    out.createdAt = f.required<std::string>("createdAt");
}

void read_fields(Fields& f, MemoryList& out) {
    out.items = f.required<std::vector<MemoryItem>>("items");
}

void read_fields(Fields& f, GoalItem& out) {
    out.id = f.required<std::string>("id");
    out.title = f.required<std::string>("title");
    out.status = f.required<std::string>("status");
    out.priority = f.required<std::uint32_t>("priority");
}

void read_fields(Fields& f, GoalList& out) {
    out.items = f.required<std::vector<GoalItem>>("items");
}

void read_fields(Fields& f, WorkflowStatus& out) {
    out.workflowId = f.required<std::string>("workflowId");
    out.stage = f.required<std::string>("stage");
    out.progress = f.required<std::uint32_t>("progress");
    out.goalId = f.optional<std::string>("goalId");
    out.error = f.optional<std::string>("error");
    out.result = f.optional<Json>("result");
}

void read_fields(Fields& f, EventList& out) {
    out.events = f.required<std::vector<Json>>("events");
}

template <typename T>
void read_value(const Node& node, const std::string& path, Problem& problem, T& out) {
    const auto refuse = [&](std::string_view expected) {
        problem.set(path, "invalid type: " + describe(node) + ", expected " + std::string(expected));
    };
    if constexpr (std::is_same_v<T, Json>) {
        out = to_generic(node);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (node.shape != Node::Shape::Scalar || !node.scalar.is_string()) return refuse("a string");
        out = node.scalar.template get<std::string>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (node.shape != Node::Shape::Scalar || !node.scalar.is_number()) return refuse("f64");
        out = node.scalar.template get<double>();
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        // An integer in range only: 5.0, 1e3 and -1 are refused like "5".
        const Json& v = node.scalar;
        const bool integer = node.shape == Node::Shape::Scalar && v.is_number_integer();
        if (!integer) return refuse("u32");
        const bool in_range =
            v.is_number_unsigned()
                ? v.template get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                : v.template get<std::int64_t>() == 0;  // "-0"
        if (!in_range) {
            problem.set(path, "invalid value: integer `" + v.dump() + "`, expected u32");
            return;
        }
        out = static_cast<std::uint32_t>(v.template get<std::uint64_t>());
    } else if constexpr (IsVector<T>::value) {
        if (node.shape != Node::Shape::Array) return refuse("a sequence");
        out.resize(node.elements.size());
        for (std::size_t i = 0; i < node.elements.size() && !problem; ++i) {
            read_value(node.elements[i], path + "[" + std::to_string(i) + "]", problem, out[i]);
        }
    } else {
        static_assert(!kRecordName<T>.empty(), "no reader for this type");
        if (node.shape != Node::Shape::Object) return refuse("struct " + std::string(kRecordName<T>));
        Fields fields(node, path, problem);
        read_fields(fields, out);
    }
}

OrderedJson optional_text(const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson texts(const std::vector<std::string>& values) {
    OrderedJson out = OrderedJson::array();
    for (const auto& value : values) out.push_back(value);
    return out;
}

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

OrderedJson wrap(std::string_view key, OrderedJson items) {
    OrderedJson out = OrderedJson::object();
    out[std::string(key)] = std::move(items);
    return out;
}

}  // namespace

template <typename Record>
std::expected<Record, std::string> read_record(std::string_view body) {
    auto tree = parse(body);
    if (!tree) return std::unexpected(std::string(kUndecodable) + tree.error());
    Record record{};
    Problem problem;
    read_value(*tree, "", problem, record);
    if (problem) return std::unexpected(std::string(kUndecodable) + problem.text);
    return record;
}

template std::expected<HealthResponse, std::string> read_record<HealthResponse>(std::string_view);
template std::expected<AgentList, std::string> read_record<AgentList>(std::string_view);
template std::expected<MemoryList, std::string> read_record<MemoryList>(std::string_view);
template std::expected<GoalList, std::string> read_record<GoalList>(std::string_view);
template std::expected<WorkflowStatus, std::string> read_record<WorkflowStatus>(std::string_view);
template std::expected<std::vector<WorkflowStatus>, std::string> read_record<std::vector<WorkflowStatus>>(std::string_view);
template std::expected<EventList, std::string> read_record<EventList>(std::string_view);

std::expected<Json, std::string> read_json_value(std::string_view body) {
    auto tree = parse(body);
    if (!tree) return std::unexpected(std::string(kUndecodable) + tree.error());
    return to_generic(*tree);
}

OrderedJson write_record(const HealthResponse& record) {
    OrderedJson out = OrderedJson::object();
    out["status"] = record.status;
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
    for (const auto& event : record.events) events.push_back(OrderedJson(event));
    return wrap("events", std::move(events));
}

std::string invalid_response(std::string_view description) {
    return "Invalid response: " + std::string(description);
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
