/*
 * Writes the three answer records as ordered JSON objects whose keys follow the order of
 * assignment. Each function first resets `json` to an empty object, so no key from an earlier
 * value survives.
 */
#include "capabilities/records.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

void to_json(framework::OrderedJson& json, const CommandResult& result) {
    json = framework::OrderedJson::object();
    // The keys are "stdout" and "stderr", not the member names.
    json["stdout"] = result.stdout_text;
    json["stderr"] = result.stderr_text;
    json["exit_code"] = result.exit_code;
}

void to_json(framework::OrderedJson& json, const DirEntry& entry) {
    json = framework::OrderedJson::object();
    json["name"] = entry.name;
    json["path"] = entry.path;
    json["is_dir"] = entry.is_dir;
    json["size"] = entry.size;
}

void to_json(framework::OrderedJson& json, const FileContent& file) {
    json = framework::OrderedJson::object();
    json["path"] = file.path;
    json["content"] = file.content;
    json["size"] = file.size;
    json["modified"] = file.modified;
}

}  // namespace tolvi_desktop_lib::capabilities::commands
