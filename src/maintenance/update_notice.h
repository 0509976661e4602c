// The notice of a newer release (available, or just installed) and the answers
// the two update threads hand back. Its own small header so the sidecar's state
// can hold them without the whole update module.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/channel.h"

namespace kelpyard::update {

// Both texts are display forms of parsed versions, never raw file content.
struct UpdateNotice {
  friend bool operator==(const UpdateNotice&, const UpdateNotice&) = default;
  std::string current_version;
  std::string latest_version;
};

// A background check: a notice when a newer release is published, none when
// not, or the failure's own message.
using CheckAnswer = std::expected<std::optional<UpdateNotice>, std::string>;
// A background install: the notice of the installed release, or the failure's message.
using InstallAnswer = std::expected<UpdateNotice, std::string>;

// The one rule for KELPYARD_UPDATE_CHECK (absent when unset): trimmed and with
// ASCII letters lower-cased, "0", "no", "off" or "false" switch the background
// check off. The sidecar's settings screen shows the same answer.
bool update_check_switched_off(const char* value);

}  // namespace kelpyard::update
