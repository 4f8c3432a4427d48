/*
 * Checks the two input formatters directly and inside a real QLineEdit, then the functions that
 * remove duplicates. The direct tests run tables of a limit, a text and the expected verdict
 * through one formatter, setting maxLength anew for each row. The field test types keys, because
 * there Qt's own handling of the validator's answer decides which text stays and whether Return
 * counts. The duplicate tests look at which element survives and in what order.
 */
#include "viewer/core/controls/HLVFormatters.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace viewer {
namespace {

using Partial = HLVFormatterBase::Partial;

// Two code units that count as one character, so five repeats fit a maximum of 5 although the
// string is ten units long.
const QString kCombiningE = QString::fromUtf8("e\xCC\x81");  // e + combining acute
// Three emoji and two joiners make eight UTF-16 units, yet they fit a maximum of 1.
const QString kFamily = QString::fromUtf8(
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // ZWJ emoji
// Two regional indicators form one flag, so two flags in a row are two characters and exceed a
// maximum of 1.
const QString kFlag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");

TEST(HLVCharLimitFormatterTest, AcceptsUpToMaxLengthCharacters) {
  HLVCharLimitFormatter formatter;
  // A fresh formatter has a limit of 0 and so takes nothing but the empty text until a length is
  // set.
  EXPECT_EQ(formatter.maxLength(), 0);
  // The rows stand in pairs on either side of a limit. A lone surrogate counts as a character of
  // its own, so with "<b>" it makes four: refused at 3, accepted at 4. A negative maximum refuses
  // even the empty text.
  struct Case {
    qint64 max;
    QString text;
    bool accepted;
  } cases[] = {
      {0, QString(), true},
      {0, QStringLiteral("a"), false},
      {5, QStringLiteral("abcde"), true},
      {5, QStringLiteral("abcdef"), false},
      {5, kCombiningE.repeated(5), true},
      {5, kCombiningE.repeated(6), false},
      {1, kFamily, true},
      {1, kFlag + kFlag, false},
      {3, QString(QChar(0xD800)) + QStringLiteral("<b>"), false},
      {4, QString(QChar(0xD800)) + QStringLiteral("<b>"), true},
      {100000, QString(100000, QChar(u'x')), true},
      {99999, QString(100000, QChar(u'x')), false},
      {-1, QString(), false},
  };
  for (const Case& c : cases) {
    formatter.setMaxLength(c.max);
    // New for each row, so an accepted text must leave it empty and a refused one must fill it.
    QString error;
    EXPECT_EQ(formatter.isPartialStringValid(c.text, &error), c.accepted)
        << c.max << " " << c.text.left(20).toStdString();
    EXPECT_EQ(error, c.accepted ? QString() : QStringLiteral("Length error"));
    // The verdict must be the same when the caller does not ask for the error text.
    EXPECT_EQ(formatter.isPartialStringValid(c.text, nullptr), c.accepted);
  }
}

TEST(HLVNumberFormatterTest, AcceptsWholeSigned64BitNumbersAndTheEmptyText) {
  HLVNumberFormatter formatter;
  // Besides the plain forms, the rows cover both ends of the signed 64-bit range and one step
  // beyond each. Leading zeros do not change the value but do use up length: 25 characters pass a
  // maximum of 25 and 26 do not.
  struct Case {
    qint64 max;
    const char* text;
    Partial result;
  } cases[] = {
      {0, "", Partial::accepted},
      {0, "1", Partial::rejected},
      {10, "", Partial::accepted},
      {10, "0", Partial::accepted},
      {10, "0042", Partial::accepted},
      {10, "+12", Partial::accepted},
      {10, "-7", Partial::accepted},
      {10, "-", Partial::intermediate},
      {10, "+", Partial::intermediate},
      {0, "-", Partial::rejected},
      {10, "+-1", Partial::rejected},
      {10, "--1", Partial::rejected},
      {10, "12a", Partial::rejected},
      {10, "1 2", Partial::rejected},
      {10, " 12", Partial::rejected},
      {10, "3.5", Partial::rejected},
      {10, "1,000", Partial::rejected},
      {10, "12345678901", Partial::rejected},
      {10, "\xD9\xA1\xD9\xA2", Partial::rejected},  // Arabic-Indic digits are not ASCII digits
      {10, "\xEF\xBC\x91", Partial::rejected},      // full-width one
      {25, "9223372036854775807", Partial::accepted},
      {25, "9223372036854775808", Partial::rejected},
      {25, "+9223372036854775807", Partial::accepted},
      {25, "-9223372036854775808", Partial::accepted},
      {25, "-9223372036854775809", Partial::rejected},
      {25, "00000009223372036854775807", Partial::rejected},  // 26 characters
      {25, "0000009223372036854775807", Partial::accepted},
  };
  for (const Case& c : cases) {
    formatter.setMaxLength(c.max);
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(formatter.checkPartial(text), c.result) << c.max << " '" << c.text << "'";
    QString error;
    const bool kept = formatter.isPartialStringValid(text, &error);
    // A lone sign is kept by this call, although checkPartial() reports it as intermediate.
    EXPECT_EQ(kept, c.result != Partial::rejected) << c.text;
    EXPECT_EQ(error, kept ? QString() : QStringLiteral("Length error")) << c.text;
  }
}

TEST(HLVFormattersTest, ObjectValuesPassThroughAndNeverFail) {
  HLVNumberFormatter number;
  HLVCharLimitFormatter chars;
  // The casts give both elements the base pointer type, which the braced list needs to have a
  // single type.
  for (HLVFormatterBase* f :
       {static_cast<HLVFormatterBase*>(&number), static_cast<HLVFormatterBase*>(&chars)}) {
    EXPECT_EQ(f->stringForObjectValue(QVariant(QStringLiteral("x1"))), QStringLiteral("x1"));
    // A number is not turned into text, and neither is an empty variant.
    EXPECT_EQ(f->stringForObjectValue(QVariant(42)), std::nullopt);
    EXPECT_EQ(f->stringForObjectValue(QVariant()), std::nullopt);
    for (const QString& text :
         {QString(), QStringLiteral("not a number"), QString(QChar(0xDFFF))}) {
      QVariant object;
      // Filled beforehand, to show that the call neither writes an error nor clears what was
      // there.
      QString error = QStringLiteral("untouched");
      EXPECT_TRUE(f->getObjectValue(&object, text, &error));
      // Even the number formatter hands "not a number" through: this conversion does not check the
      // limits.
      EXPECT_EQ(object.toString(), text);
      EXPECT_EQ(error, QStringLiteral("untouched"));
      EXPECT_TRUE(f->getObjectValue(nullptr, text, nullptr));
    }
  }
}

TEST(HLVFormattersTest, LayoutSetsMaxLengthByKey) {
  HLVCharLimitFormatter formatter;
  // setProperty() returns true only for a declared property, so renaming maxLength in the class
  // fails here and not silently in a layout.
  EXPECT_TRUE(formatter.setProperty("maxLength", qint64(12)));
  EXPECT_EQ(formatter.maxLength(), 12);
}

TEST(HLVNumberFormatterTest, InAFieldASignIsKeptWhileTypingButIsNoValue) {
  QLineEdit field;
  HLVNumberFormatter formatter;
  formatter.setMaxLength(4);
  field.setValidator(&formatter);
  // Collects the error texts in order, so the number of refusals can be checked as well.
  std::vector<QString> refusals;
  QObject::connect(&formatter, &HLVFormatterBase::partialStringRejected,
                   [&](const QString&, const QString& error) { refusals.push_back(error); });
  int returns = 0;
  QObject::connect(&field, &QLineEdit::returnPressed, [&] { ++returns; });

  QTest::keyClicks(&field, QStringLiteral("-"));
  EXPECT_EQ(field.text(), QStringLiteral("-"));
  EXPECT_FALSE(field.hasAcceptableInput());
  // QLineEdit holds back returnPressed() while its validator answers Intermediate, which is the
  // point of having that third state.
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(returns, 0) << "a lone sign is never taken as a value";

  // The "x" is refused and the "7" after it is kept, which leaves one entry in the list of
  // refusals.
  QTest::keyClicks(&field, QStringLiteral("x7"));
  EXPECT_EQ(field.text(), QStringLiteral("-7"));
  EXPECT_EQ(refusals, std::vector<QString>{QStringLiteral("Length error")});
  EXPECT_TRUE(field.hasAcceptableInput());
  // "-7" has two characters, so "1" and "2" still fit the maximum of 4 and "3" does not.
  QTest::keyClicks(&field, QStringLiteral("123"));
  EXPECT_EQ(field.text(), QStringLiteral("-712")) << "the fifth character is refused";
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(returns, 1);

  // Four deletions go from "-712" over "-71", "-7" and "-" to nothing; the lone sign on the way
  // has to be allowed, or the user would be stuck at "-7".
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(&field, Qt::Key_Backspace);
  }
  EXPECT_EQ(field.text(), QString()) << "deleting down to nothing always passes";
  EXPECT_TRUE(field.hasAcceptableInput());
}

TEST(RemoveDuplicatesTest, KeepsTheFirstOfEachInPlace) {
  using V = std::vector<QString>;
  // Builds texts from UTF-8 bytes, so both spellings of an accented letter can be written out
  // exactly.
  const auto q = [](const char* s) { return QString::fromUtf8(s); };
  EXPECT_EQ(removeDuplicates(V{q("b"), q("a"), q("b"), q("c"), q("a")}),
            (V{q("b"), q("a"), q("c")}));
  // Case counts, so both letters stay.
  EXPECT_EQ(removeDuplicates(V{q("A"), q("a")}), (V{q("A"), q("a")}));
  EXPECT_EQ(removeDuplicates(V{}), V{});
  // Precomposed and combining forms are one text; the first one stays.
  EXPECT_EQ(removeDuplicates(V{q("caf\xC3\xA9"), q("cafe\xCC\x81"), q("cafe")}),
            (V{q("caf\xC3\xA9"), q("cafe")}));
  // Distinct lone surrogates stay distinct.
  EXPECT_EQ(
      removeDuplicates(V{QString(QChar(0xD800)), QString(QChar(0xD801)), QString(QChar(0xD800))}),
      (V{QString(QChar(0xD800)), QString(QChar(0xD801))}));

  // The same rules for UTF-8 strings: the two spellings of the accented word merge into the first,
  // while each invalid byte merges only with its own repeat.
  const std::vector<std::string> utf8{"caf\xC3\xA9", "cafe\xCC\x81", "\xFF", "\xFE", "\xFF"};
  EXPECT_EQ(removeDuplicates(utf8), (std::vector<std::string>{"caf\xC3\xA9", "\xFF", "\xFE"}))
      << "invalid bytes equal only themselves";
  EXPECT_EQ(removeDuplicates(QStringList{q("x"), q("x"), q("y")}), (QStringList{q("x"), q("y")}));
  // The general template also works for types other than text, here with its default comparison.
  EXPECT_EQ(removeDuplicates(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));

  const V original{q("b"), q("b")};
  (void)removeDuplicates(original);
  // The first call's result is dropped on purpose; only the untouched argument is of interest.
  EXPECT_EQ(original.size(), 2u) << "the list itself is not changed";
}

}  // namespace
}  // namespace viewer
