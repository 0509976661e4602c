// The program's JSON value names without nlohmann's full definition, for
// headers that only declare functions taking or returning them. Source files
// that build or read values include base/json.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kelpyard::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

}  // namespace kelpyard::json
