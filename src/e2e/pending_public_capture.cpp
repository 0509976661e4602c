// Stand-in for the public capture writer until the public proof text rules
// land beside it: it applies the artifact privacy rule to both texts and writes
// them. Remove this file when the rules define write_public_capture.
#include <fmt/core.h>

#include "e2e/capture.h"
#include "e2e/flows_recommendation.h"
#include "e2e/privacy.h"

namespace kelpyard::e2e {
namespace {

Status assert_public(std::string_view name, std::string_view text) {
  if (auto reason = artifact_text_privacy_violation(text, {}))
    return failf("public proof rejected {}: {}", name, *reason);
  return {};
}

}  // namespace

Status write_public_capture(const std::filesystem::path& output_dir, std::string_view stem, std::string_view title,
                            std::string_view captured) {
  std::string_view trimmed = captured;
  while (!trimmed.empty() && (trimmed.back() == ' ' || (trimmed.back() >= '\t' && trimmed.back() <= '\r')))
    trimmed.remove_suffix(1);
  const std::string text = std::string(trimmed) + "\n";
  const std::string txt_name = fmt::format("{}.txt", stem);
  const std::string svg_name = fmt::format("{}.svg", stem);
  KY_TRY_VOID(assert_public(txt_name, text));
  const std::string svg = text_to_svg(title, text);
  KY_TRY_VOID(assert_public(svg_name, svg));
  KY_TRY_VOID(write_artifact(output_dir / txt_name, text));
  return write_artifact(output_dir / svg_name, svg);
}

}  // namespace kelpyard::e2e
