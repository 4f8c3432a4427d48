/*
 * Decides for each edit whether a field may keep its new text, and drops repeated texts from
 * lists. Both of the base class's entry points, validate() for Qt and isPartialStringValid() for
 * direct callers, rest on the subclass's checkPartial(), so a new rule needs only that one method.
 * The formatters hold no state besides the maximum length, and a refusal is reported but never
 * corrected. The list functions share one notion of equality, canonicallyEqual().
 */
#include "viewer/core/controls/HLVFormatters.h"

#include <charconv>

#include "platform/text/Characters.h"
#include "platform/text/Utf16Cut.h"

namespace viewer {

HLVFormatterBase::HLVFormatterBase(QObject* parent) : QValidator(parent) {}

std::optional<QString> HLVFormatterBase::stringForObjectValue(const QVariant& object) const {
  // The exact type is compared because QVariant::toString() would also turn a number such as 42
  // into text.
  if (object.metaType() == QMetaType::fromType<QString>()) {
    return object.toString();
  }
  return std::nullopt;
}

bool HLVFormatterBase::getObjectValue(QVariant* object,
                                      const QString& string,
                                      QString* /*error*/) const {
  if (object != nullptr) {
    *object = string;
  }
  return true;
}

bool HLVFormatterBase::isPartialStringValid(const QString& partial, QString* error) const {
  // An intermediate text counts as valid here; only validate() tells it apart from an accepted
  // one.
  if (checkPartial(partial) != Partial::rejected) {
    return true;
  }
  if (error != nullptr) {
    *error = QString::fromLatin1(kLengthError);
  }
  return false;
}

QValidator::State HLVFormatterBase::validate(QString& input, int& /*pos*/) const {
  switch (checkPartial(input)) {
    case Partial::accepted:
      return Acceptable;
    case Partial::intermediate:
      return Intermediate;
    case Partial::rejected:
      break;
  }
  emit partialStringRejected(input, QString::fromLatin1(kLengthError));
  return Invalid;
}

HLVFormatterBase::Partial HLVCharLimitFormatter::checkPartial(const QString& partial) const {
  // Signed on purpose: with a maximum of -1 even the empty text (0 <= -1) is refused, while an
  // unsigned comparison would let nearly everything pass.
  const auto length = static_cast<std::int64_t>(platform::text::graphemeCount(partial));
  return length <= maxLength() ? Partial::accepted : Partial::rejected;
}

HLVFormatterBase::Partial HLVNumberFormatter::checkPartial(const QString& partial) const {
  // Checked before anything else, so the sign uses up one character of the limit, and a lone "-"
  // under a maximum of 0 is rejected rather than intermediate.
  if (static_cast<std::int64_t>(platform::text::graphemeCount(partial)) > maxLength()) {
    return Partial::rejected;
  }
  if (partial.isEmpty()) {
    return Partial::accepted;
  }
  qsizetype start = 0;
  const bool minus = partial.front() == u'-';
  if (minus || partial.front() == u'+') {
    start = 1;
  }
  if (start == partial.size()) {
    return Partial::intermediate;
  }
  // std::from_chars understands a leading minus but no plus, so the plus is left out of this copy.
  std::string digits;
  digits.reserve(static_cast<std::size_t>(partial.size() - start) + 1);
  if (minus) {
    digits.push_back('-');
  }
  for (qsizetype i = start; i < partial.size(); ++i) {
    const QChar c = partial.at(i);
    // Only ASCII digits get past this test, which is also why the narrowing to char below loses
    // nothing.
    if (c < u'0' || c > u'9') {
      return Partial::rejected;
    }
    digits.push_back(static_cast<char>(c.unicode()));
  }
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  // Finds numbers outside the 64-bit range: 9223372036854775808 is refused, but with a minus it
  // fits, because the sign is parsed together with the digits.
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  return (ec == std::errc() && ptr == end) ? Partial::accepted : Partial::rejected;
}

bool canonicallyEqual(const QString& a, const QString& b) {
  return a == b ||
         a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const std::string& a, const std::string& b) {
  if (a == b) {
    return true;
  }
  // Conversion to QString replaces invalid bytes, so the different texts "\xFF" and "\xFE" would
  // come out equal without this check.
  if (!platform::text::isValidUtf8(a) || !platform::text::isValidUtf8(b)) {
    return false;
  }
  return canonicallyEqual(QString::fromStdString(a), QString::fromStdString(b));
}

std::vector<QString> removeDuplicates(const std::vector<QString>& list) {
  // The lambda settles which overload of canonicallyEqual() is meant; the bare name would be
  // ambiguous.
  return removeDuplicates(
      list, [](const QString& a, const QString& b) { return canonicallyEqual(a, b); });
}

std::vector<std::string> removeDuplicates(const std::vector<std::string>& list) {
  return removeDuplicates(
      list, [](const std::string& a, const std::string& b) { return canonicallyEqual(a, b); });
}

QStringList removeDuplicates(const QStringList& list) {
  const std::vector<QString> kept =
      removeDuplicates(std::vector<QString>(list.begin(), list.end()));
  return QStringList(kept.begin(), kept.end());
}

}  // namespace viewer
