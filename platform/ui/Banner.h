#pragma once
// Desktop banners: the freedesktop notification service (org.freedesktop.Notifications on
// the session bus). Texts are shown as plain text: markup characters are escaped, since the
// service may read the body as markup.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

struct BannerContent {
  std::string title;
  std::string subtitle;
  std::string informativeText;
  bool operator==(const BannerContent&) const = default;
};

class Banner {
 public:
  virtual ~Banner() = default;
  // Hands the banner to the desktop; never waits for it to be shown.
  virtual void deliver(const BannerContent& content) = 0;

  // The process-wide one: the session bus's, created on first use; tests may replace it.
  static Banner& shared();
  static void setShared(std::shared_ptr<Banner> banner);
};

// busAddress empty: the session bus. appName goes with every banner.
std::shared_ptr<Banner> makeDBusBanner(std::string appName, std::string busAddress = {});

// The body the service gets: subtitle and informative text on their own lines, escaped.
std::string bannerBody(const BannerContent& content);
std::string escapeMarkup(const std::string& text);

// For tests: keeps what was delivered.
class RecordingBanner : public Banner {
 public:
  void deliver(const BannerContent& content) override;
  std::vector<BannerContent> delivered() const;

 private:
  mutable std::mutex mutex_;
  std::vector<BannerContent> delivered_;
};

}  // namespace platform::ui
