#pragma once
// Input limits of the main program's text fields, as validators the layouts attach to line
// edits and set maxLength on. Lengths are counted in what a person sees as one character
// (grapheme clusters): a letter with a combining mark, or an emoji of several code points,
// is one. A refused keystroke never reaches the field; partialStringRejected() carries the
// formatter's error text for the panes that answer a refusal with a message of their own.
#include <QString>
#include <QStringList>
#include <QValidator>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/controls/HLVRemoveDuplicates.h"

namespace viewer {

class HLVFormatterBase : public QValidator {
  Q_OBJECT
  Q_PROPERTY(qint64 maxLength READ maxLength WRITE setMaxLength)

 public:
  // What a partial text is while the user types.
  enum class Partial {
    accepted,
    // Kept in the field, but not a value yet (a number's sign before its digits).
    intermediate,
    rejected
  };
  static constexpr const char* kLengthError = "Length error";

  explicit HLVFormatterBase(QObject* parent = nullptr);

  qint64 maxLength() const { return maxLength_; }
  void setMaxLength(qint64 maxLength) { maxLength_ = maxLength; }

  // The object itself when it is a text; nothing for anything else.
  std::optional<QString> stringForObjectValue(const QVariant& object) const;
  // The text itself, unchanged; never fails and never sets an error text.
  bool getObjectValue(QVariant* object, const QString& string, QString* error) const;
  // Whether the keystroke that makes the field read `partial` is kept; on a refusal the
  // error place (when given) gets "Length error". Never proposes a replacement text.
  bool isPartialStringValid(const QString& partial, QString* error) const;
  virtual Partial checkPartial(const QString& partial) const = 0;

  State validate(QString& input, int& pos) const override;

 signals:
  void partialStringRejected(const QString& partial, const QString& error) const;

 private:
  qint64 maxLength_ = 0;
};

// Any text up to maxLength characters.
class HLVCharLimitFormatter : public HLVFormatterBase {
  Q_OBJECT

 public:
  using HLVFormatterBase::HLVFormatterBase;
  Partial checkPartial(const QString& partial) const override;
};

// Up to maxLength characters of a whole decimal number of the signed 64-bit range: an
// optional sign, then ASCII digits only; or the empty text. A lone sign is kept while
// typing, so that a signed number can be typed from an empty field, but is no value.
class HLVNumberFormatter : public HLVFormatterBase {
  Q_OBJECT

 public:
  using HLVFormatterBase::HLVFormatterBase;
  Partial checkPartial(const QString& partial) const override;
};

// removeDuplicates with texts compared by canonical equivalence (a precomposed letter equals
// the letter with a combining mark); case counts.
bool canonicallyEqual(const QString& a, const QString& b);
// UTF-8 texts; one that is not valid UTF-8 equals only the same bytes.
bool canonicallyEqual(const std::string& a, const std::string& b);
std::vector<QString> removeDuplicates(const std::vector<QString>& list);
std::vector<std::string> removeDuplicates(const std::vector<std::string>& list);
QStringList removeDuplicates(const QStringList& list);

}  // namespace viewer
