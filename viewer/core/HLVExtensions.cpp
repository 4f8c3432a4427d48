#include "viewer/core/HLVExtensions.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include "platform/text/Utf16Cut.h"

namespace viewer {

bool isEmail(std::string_view text) {
  // QRegularExpression (PCRE2) rather than std::regex: the latter recurses per character
  // and overflows the stack on long input.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}")));
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  return pattern.match(s).hasMatch();
}

std::optional<std::string> base64EncodedString(std::string_view text) {
  if (!platform::text::isValidUtf8(text))
    return std::nullopt;
  return QByteArray(text.data(), static_cast<qsizetype>(text.size())).toBase64().toStdString();
}

}  // namespace viewer
