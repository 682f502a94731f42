/*
 * Maps increasing numeric ids to shared resources under one mutex. add hands out the next id,
 * get_any looks an id up, and close and clear remove entries. Removed resources are moved out so
 * their destructors run after the mutex is released.
 */
#include "framework/resources.hpp"

namespace framework {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    // Post-increment of the counter, so the first id is the initial value of next_; ids are not
    // reused after close.
    const ResourceId id = next_++;
    items_.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<Resource> ResourceTable::get_any(ResourceId id) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(ResourceId id) {
    std::shared_ptr<Resource> gone;  // released after the lock, so a destructor may use the table
    std::lock_guard lock(mutex_);
    const auto it = items_.find(id);
    if (it == items_.end()) return false;
    gone = std::move(it->second);
    items_.erase(it);
    return true;
}

void ResourceTable::clear() {
    // The map is swapped out under the lock and destroyed after the block ends, when the lock is
    // no longer held.
    std::unordered_map<ResourceId, std::shared_ptr<Resource>> gone;
    {
        std::lock_guard lock(mutex_);
        gone.swap(items_);
    }
}

std::string invalid_resource_id(ResourceId id) {
    return "resource id " + std::to_string(id) + " is invalid";
}

}  // namespace framework
