#include "base/error.h"

namespace kelpyard {

namespace {
// Built on first use: a global string would be built before main in every
// process, the hook the agents run on each event included.
const std::string& empty_text() {
  static const std::string empty;
  return empty;
}
}  // namespace

const std::string& Error::message() const { return chain_.empty() ? empty_text() : chain_.front(); }

const std::string& Error::root() const { return chain_.empty() ? empty_text() : chain_.back(); }

std::vector<std::string> Error::causes() const {
  if (chain_.size() <= 1) return {};
  return {chain_.begin() + 1, chain_.end()};
}

Error&& Error::context(std::string outer) && {
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

std::string Error::to_string() const {
  std::string out;
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace kelpyard
