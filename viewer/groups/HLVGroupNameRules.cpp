/*
 * Decides whether a typed group name may be used and, if not, which message key goes with the
 * refusal. Both checks lower-case the name once and then run the same six steps in a fixed order:
 * blank, same as the old name, reserved, characters, length, duplicate. The first step that fails
 * gives the answer, so moving a step changes the message the user sees. Nothing is kept between
 * calls.
 */
#include "viewer/groups/HLVGroupNameRules.h"

#include <QString>

#include <string_view>

#include "viewer/core/HLVLocalizedKeys.h"

namespace viewer::groups {

namespace {

namespace K = HLVConstants::Groups;

// Expects a name already in lower case. The two built-in names are lowered here by the same
// function, so "dEfAuLt" meets "Default".
bool isReserved(const std::string& lower) {
  return lower == lowercased(HLVConstants::HostList::defaultGroup.text()) ||
         lower == lowercased(HLVConstants::HostList::recentlyAccessed.text());
}

// Groups without a name are passed over. The argument must be in lower case, since only the
// group's side is lowered here.
bool isDuplicate(const std::string& lower, const std::vector<HLVHostGroup>& groups) {
  for (const auto& g : groups)
    if (g.team_name && lowercased(*g.team_name) == lower)
      return true;
  return false;
}

// Goes byte by byte, so a UTF-8 letter such as "é" (C3 A9) fails at its first byte. An empty text
// passes; both callers have refused blank names by then.
bool onlyFrom(const std::string& text, const char* extra) {
  for (const unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c != 0 && std::string_view(extra).find(static_cast<char>(c)) !=
                                   std::string_view::npos);
    if (!ok)
      return false;
  }
  return true;
}

// Only names of allowed (ASCII) characters reach the length rule, so bytes are characters.
constexpr std::size_t kMaxGroupName = kMaxGroupNameLength;

NameCheck refused(const HLVLocalizedKey& key) { return {false, key.key}; }

}  // namespace

std::string lowercased(const std::string& text) {
  return QString::fromStdString(text).toLower().toStdString();
}

std::string trimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

NameCheck checkDialogGroupName(const std::string& name,
                               bool renameMode,
                               const std::optional<std::string>& editGroupName,
                               const std::vector<HLVHostGroup>& groups) {
  const std::string lower = lowercased(name);
  // Trimming serves this test alone: "Sales " keeps its space for the later steps and so is no
  // duplicate of "Sales".
  if (trimmed(lower).empty())
    return {false, ""};
  // Has to come before the duplicate step, which would report the old name as already existing
  // when it is in groups too.
  if (renameMode && editGroupName && lowercased(*editGroupName) == lower)
    return refused(K::groupNameSameAsOldError);
  if (isReserved(lower))
    return refused(renameMode ? K::groupNameAlreadyExistsError : K::groupNameCannotBeCreatedError);
  if (!onlyFrom(lower, " "))
    return refused(K::groupNameInvalidCharactersError);
  if (lower.size() > kMaxGroupName)
    return refused(K::groupNameLengthExceedsError);
  if (isDuplicate(lower, groups))
    return refused(K::groupNameAlreadyExistsError);
  return {true, ""};
}

NameCheck checkEditorGroupName(const std::string& name,
                               bool editMode,
                               const std::optional<std::string>& editGroupName,
                               const std::vector<HLVHostGroup>& groups) {
  const std::string lower = lowercased(name);
  if (trimmed(lower).empty())
    return refused(K::groupNameCanNotBeBlankError);
  if (editMode && editGroupName && lowercased(*editGroupName) == lower)
    return refused(K::groupNameSameAsOldError);
  if (isReserved(lower))
    return refused(editMode ? K::groupNameAlreadyExistsError : K::groupNameCannotBeCreatedError);
  if (!onlyFrom(lower, "_-' "))
    return refused(K::groupNameInvalidCharactersError);
  if (lower.size() > kMaxGroupName)
    return refused(K::groupNameLengthExceedsError);
  if (isDuplicate(lower, groups))
    return refused(K::groupNameAlreadyExistsError);
  return {true, ""};
}

}  // namespace viewer::groups
