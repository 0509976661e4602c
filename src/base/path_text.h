// Path text assembled in a caller's buffer, for code that must not allocate:
// the hook the agents run on every event, whose cost is mostly the pages it
// touches. Parts join as std::filesystem::path's operator/ joins a relative
// part, so the text is the one a path built that way would hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelpyard {

class PathText {
 public:
  explicit PathText(std::span<char> buffer) : buf_(buffer) {}

  void append(std::string_view text) {
    if (size_ < buf_.size()) std::memcpy(buf_.data() + size_, text.data(), std::min(text.size(), buf_.size() - size_));
    size_ += text.size();
    if (!text.empty()) last_ = text.back();
  }
  // A separator goes between, unless the text so far is empty or ends in one.
  void join(std::string_view part) {
    if (size_ > 0 && last_ != '/') append("/");
    append(part);
  }

  // The whole text's length, counted on past the end of a short buffer, so
  // the caller learns what to retry with.
  size_t size() const { return size_; }
  // True when the text and its terminating NUL fit in the buffer.
  bool fits() const { return size_ < buf_.size(); }
  // The text, NUL-terminated; only when it fits.
  const char* c_str() {
    buf_[size_] = '\0';
    return buf_.data();
  }
  std::string_view view() const { return {buf_.data(), size_}; }

 private:
  std::span<char> buf_;
  size_t size_ = 0;
  char last_ = 0;
};

// The text `write` (bool(PathText&)) assembles, in a string of its size: a
// first try in a buffer for the usual lengths, a second of the size the first
// reported when it was short. Nothing when `write` says there is no path.
template <typename Write>
std::optional<std::string> assemble_path(Write&& write) {
  std::string text(256, '\0');
  PathText first(text);
  if (!write(first)) return std::nullopt;
  if (!first.fits()) {
    text.assign(first.size() + 1, '\0');
    PathText again(text);
    write(again);
  }
  text.resize(first.size());
  return text;
}

}  // namespace kelpyard
