#pragma once
// When two labels are the same: one rule for chat's matching, the question editor, chat's
// "!poll new" and the poll file's loader, so no label is accepted that chat cannot tell apart.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pollcompanion {

// Text as viewers' labels are compared: compatibility forms unfolded (NFKD), case folded in full,
// and, with stripMarks, accents and other combining marks taken off; blanks of every kind count
// as one space, none at either end.
std::string FoldForMatching(std::string_view text, bool stripMarks = true);

// What makes a label itself to chat: folded with its marks kept. Chat tells labels apart that
// differ only in accents by the marks a viewer types ("!vote café" against "cafe"), but not two
// whose keys are equal ("CAFÉ", "café"): a vote by such a name would go to neither.
std::string LabelKey(std::string_view label);

// The first pair of labels (0-based, first < second) chat cannot tell apart, if any.
std::optional<std::pair<std::size_t, std::size_t>> SameLabels(const std::vector<std::string>& labels);

} // namespace pollcompanion
