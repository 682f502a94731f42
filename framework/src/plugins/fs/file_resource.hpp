#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "framework/resources.hpp"
#include "platform/unique_fd.hpp"

namespace framework::plugins {

// A file the native side holds open for a page, read and written at its own offset.
class FileResource final : public Resource {
  public:
    explicit FileResource(platform::UniqueFd fd) : fd_(std::move(fd)) {}

    // Up to `length` bytes from the offset; fewer only at the end of the file.
    std::expected<std::vector<std::uint8_t>, std::string> read(std::size_t length);
    // Every byte, at the offset; answers how many were written.
    std::expected<std::size_t, std::string> write(const std::vector<std::uint8_t>& bytes);

  private:
    std::mutex mutex_;  // one read or write at a time keeps the offset whole
    platform::UniqueFd fd_;
};

}  // namespace framework::plugins
