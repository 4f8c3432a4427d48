// Movies and pictures as another program reads them: ffprobe for the movies, Qt's reader
// for the PNG files.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/media/ImageWriter.h"
#include "platform/media/MovieWriter.h"
#include "tests/support/TestSupport.h"

namespace platform::media {
namespace {

using namespace std::chrono_literals;

// Runs ffprobe through the shell and parses its JSON. The single quotes keep a path with spaces,
// as the temporary folder may have, in one argument. With -count_frames ffprobe decodes the
// stream, so nb_read_frames counts pictures that can really be read, not what the container
// claims.
nlohmann::json probe(const std::string& path) {
  const std::string command = "ffprobe -v error -count_frames -show_format -show_streams "
                              "-of json '" + path + "'";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
      out.append(buffer, n);
    pclose(p);
  }
  // With exceptions off, empty or broken output gives a discarded value whose is_object() is
  // false, so the tests assert that before they look inside.
  return nlohmann::json::parse(out, nullptr, false);
}

// A yellow bar a quarter of the width moves 17 pixels per step over blue and wraps at the right
// edge: at width 320, step 3 starts at 51 and step 19 at 323 % 320 = 3. The width must not be
// zero.
QImage picture(int w, int h, int step) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkBlue);
  QPainter painter(&image);
  painter.fillRect((step * 17) % w, 0, w / 4, h, Qt::yellow);
  return image;
}

class MovieWriterTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each has its own folder and the names need
  // to be unique only within one test.
  std::string path(const char* name) { return (std::filesystem::path(dir.path()) / name).string(); }
  halvane::test::TempDir dir;
};

TEST_F(MovieWriterTest, AQuickTimeMovieOfH264AtTheCapturedTimes) {
  const std::string file = path("Recording_05012024_102030.m4v");
  auto movie = MovieWriter::create(file, 320, 240);
  ASSERT_TRUE(movie);
  // Twelve pictures over 3.3 s, unevenly spaced as captures are.
  const std::chrono::milliseconds at[] = {0ms,    250ms,  520ms,  760ms,  1000ms, 1300ms,
                                          1550ms, 1800ms, 2300ms, 2550ms, 3050ms, 3300ms};
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(movie->append(picture(320, 240, i), at[i]));
  // Equal to the last time, so not after it. The refused picture must not reach the file either:
  // the count below stays at 12.
  EXPECT_FALSE(movie->append(picture(320, 240, 0), 3300ms)) << "a time that does not advance";
  ASSERT_TRUE(movie->finish());
  const auto info = probe(file);
  ASSERT_TRUE(info.is_object()) << "ffprobe";
  // A brand is four characters, so "qt" is padded with two spaces.
  EXPECT_EQ(info["format"]["tags"]["major_brand"], "qt  ");
  const auto& video = info["streams"][0];
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["width"], 320);
  EXPECT_EQ(video["height"], 240);
  // ffprobe writes this count as a JSON string, unlike width and height.
  EXPECT_EQ(video["nb_read_frames"], "12");
  const double duration = std::stod(info["format"]["duration"].get<std::string>());
  // The last picture starts at 3.3 s, so the movie cannot be shorter; the upper bound leaves 0.3 s
  // for how long that picture itself is shown.
  EXPECT_GE(duration, 3.3);
  EXPECT_LE(duration, 3.6);
}

// A movie whose writer never finishes (the process killed while recording) plays up to
// its last whole fragment: read while the writer still has it open, as a killed process
// leaves it.
TEST_F(MovieWriterTest, AMovieNeverFinishedStillPlays) {
  const std::string file = path("Recording_cut.m4v");
  auto movie = MovieWriter::create(file, 320, 240);
  ASSERT_TRUE(movie);
  // Four pictures a second: indexes 0 to 11 cover 0 to 2750 ms, and index 12 at 3000 ms opens the
  // fourth second, which lets the third fragment be closed.
  for (int i = 0; i < 13; ++i)
    ASSERT_TRUE(movie->append(picture(320, 240, i), std::chrono::milliseconds(250 * i)));
  const auto info = probe(file);
  ASSERT_TRUE(info.is_object()) << "ffprobe";
  const auto& video = info["streams"][0];
  EXPECT_EQ(video["codec_name"], "h264");
  // The fragments of the first three seconds are in the file; the fourth is still filling.
  EXPECT_EQ(video["nb_read_frames"], "12");
  // Finishing after the probe writes the fragment still open, which brings in the thirteenth
  // picture.
  ASSERT_TRUE(movie->finish());
  EXPECT_EQ(probe(file)["streams"][0]["nb_read_frames"], "13");
}

TEST_F(MovieWriterTest, OddSizesArePaddedAndOtherSizesScaled) {
  const std::string file = path("odd.m4v");
  auto movie = MovieWriter::create(file, 321, 241);
  ASSERT_TRUE(movie);
  EXPECT_EQ(movie->codedWidth(), 322);
  EXPECT_EQ(movie->codedHeight(), 242);
  ASSERT_TRUE(movie->append(picture(321, 241, 0), 0ms));
  // Neither this picture nor the next has the movie's shape; both must be accepted and leave the
  // coded size at 322 x 242.
  ASSERT_TRUE(movie->append(picture(500, 90, 1), 250ms)) << "a resized window";
  ASSERT_TRUE(movie->append(picture(10, 10, 2), 500ms));
  ASSERT_TRUE(movie->finish());
  const auto info = probe(file);
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["streams"][0]["width"], 322);
  EXPECT_EQ(info["streams"][0]["height"], 242);
  EXPECT_EQ(info["streams"][0]["nb_read_frames"], "3");
}

TEST_F(MovieWriterTest, AFileThatCannotBeMadeIsAFailure) {
  std::string error;
  EXPECT_FALSE(MovieWriter::create(path("missing/folder/x.m4v"), 64, 64, &error));
  EXPECT_FALSE(error.empty());
  // The error may still hold the previous call's text, so only the null result is checked here.
  EXPECT_FALSE(MovieWriter::create(path("x.m4v"), 0, 64, &error));
  // A movie that never got a picture is not a movie.
  auto empty = MovieWriter::create(path("empty.m4v"), 64, 64);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->finish());
}

TEST_F(MovieWriterTest, PngPicturesAreWrittenWholeOrNotAtAll) {
  const std::string file = path("Halvane 2024-05-01 10.20.30 AM.png");
  const QImage shot = picture(123, 45, 3);
  ASSERT_TRUE(ImageWriter::writePng(shot, file));
  QImage back(QString::fromStdString(file), "PNG");
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.size(), shot.size());
  // QImage's comparison includes the format, and the PNG reader may choose another one than RGB32,
  // so the picture is converted before its pixels are compared.
  EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), shot);
  // Replaced by a later one.
  ASSERT_TRUE(ImageWriter::writePng(picture(7, 7, 0), file));
  EXPECT_EQ(QImage(QString::fromStdString(file)).size(), QSize(7, 7));
  std::string error;
  EXPECT_FALSE(ImageWriter::writePng(shot, path("nowhere/x.png"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ImageWriter::writePng(QImage(), path("null.png")));
  // A refused picture must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(path("null.png")));
}

}  // namespace
}  // namespace platform::media
