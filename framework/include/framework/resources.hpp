#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace framework {

// Something a page created and addresses by id: an image, a menu, a tray icon, an open file.
class Resource {
public:
    virtual ~Resource() = default;
};

using ResourceId = std::uint32_t;

// The application's one table of page-created objects. Thread-safe; ids are never reused while
// the application runs, so a stale id cannot reach a newer object.
class ResourceTable {
public:
    ResourceId add(std::shared_ptr<Resource> resource);

    // The resource under `id` when it exists and is a T; null otherwise.
    template <typename T>
    std::shared_ptr<T> get(ResourceId id) const {
        return std::dynamic_pointer_cast<T>(get_any(id));
    }
    std::shared_ptr<Resource> get_any(ResourceId id) const;

    // Removes the resource; false when there is none under `id`. The object itself goes when the
    // last holder lets it go.
    bool close(ResourceId id);

    // Lets every resource go (at application teardown, on the main thread).
    void clear();

private:
    mutable std::mutex mutex_;
    ResourceId next_ = 1;
    std::unordered_map<ResourceId, std::shared_ptr<Resource>> items_;
};

// "resource id N is invalid": the rejection for an id that names nothing of the expected kind.
std::string invalid_resource_id(ResourceId id);

}  // namespace framework
