/*
 * Encodes the picture as PNG into a QSaveFile, whose commit() puts the finished data at the path;
 * each failure fills error, if given, and returns false.
 */
#include "platform/media/ImageWriter.h"

#include <QImageWriter>
#include <QSaveFile>

namespace platform::media {

bool ImageWriter::writePng(const QImage& picture, const std::string& path, std::string* error) {
  auto fail = [error](const QString& why) {
    if (error)
      *error = why.toStdString();
    return false;
  };
  if (picture.isNull())
    return fail(QStringLiteral("no picture"));
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly))
    return fail(file.errorString());
  QImageWriter writer(&file, "png");
  if (!writer.write(picture)) {
    // Drops the partial data, leaving an older file at the path untouched.
    file.cancelWriting();
    return fail(writer.errorString());
  }
  if (!file.commit())
    return fail(file.errorString());
  return true;
}

}  // namespace platform::media
