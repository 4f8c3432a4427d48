#pragma once
// Desktop banners: the freedesktop notification service (org.freedesktop.Notifications on
// the session bus). Texts are shown as plain text: markup characters are escaped, since the
// service may read the body as markup.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

struct BannerContent {
  std::string title;
  std::string subtitle;
  std::string informativeText;
  // The desktop's number of an earlier banner of ours that this one takes the place of
  // (0: a new banner), so that a banner shown again and again stays one on the screen.
  std::uint32_t replacesId = 0;
  bool operator==(const BannerContent&) const = default;
};

class Banner {
 public:
  virtual ~Banner() = default;
  // Hands the banner to the desktop; never waits for it to be shown.
  virtual void deliver(const BannerContent& content) = 0;
  // As deliver; the function answers the desktop's number for this banner, to be given as
  // a later banner's replacesId: 0 when no service answered. Delivering never waits; the
  // function waits at most a second for an answer still on its way.
  virtual std::function<std::uint32_t()> deliverTracked(const BannerContent& content);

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
// Its numbers are 1, 2, ... in the order of delivery.
class RecordingBanner : public Banner {
 public:
  void deliver(const BannerContent& content) override;
  std::function<std::uint32_t()> deliverTracked(const BannerContent& content) override;
  std::vector<BannerContent> delivered() const;

 private:
  mutable std::mutex mutex_;
  std::vector<BannerContent> delivered_;
};

}  // namespace platform::ui
