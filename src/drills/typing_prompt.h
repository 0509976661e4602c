// A typing prompt: the text of one sprint with its id and difficulty.
#pragma once

#include <string>

#include "core/activity.h"

namespace kelpyard::typing {

struct TypingPrompt {
  std::string id;  // "custom" marks a prompt the user supplied
  std::string text;
  Difficulty difficulty = Difficulty::Easy;
  bool operator==(const TypingPrompt&) const = default;
};

}  // namespace kelpyard::typing
