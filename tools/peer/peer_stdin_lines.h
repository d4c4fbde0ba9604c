// Standard input read without blocking, a line at a time, for the peer's
// commands that take lines while they serve the link.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace peer {

class StdinLines {
  public:
    // A longer line is cut to its first `max_line` characters.
    explicit StdinLines(size_t max_line) : max_line_(max_line) {}

    // Calls `on_line` for every whole line that has arrived (without its
    // "\r\n"); false once standard input has ended.
    bool poll(const std::function<void(const std::string&)>& on_line);

  private:
    size_t max_line_;
    bool open_ = true;
    std::string line_;
};

}  // namespace peer
