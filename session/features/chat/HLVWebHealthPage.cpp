// The health window's page in a web view: our own page, no remote content, no navigation
// away, no developer tools. Built as a module of its own that the program loads when the
// window is first opened, so a session that never opens it never maps the web engine. Its scripts reach the window through one bridge object, "app",
// that has exactly the methods the page may call. The host's texts go in as JSON string
// arguments, never as script text.
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "session/features/chat/HLVHealthCheckWindow.h"
#include "session/features/chat/HLVHealthPageHtml.h"
#include "session/features/chat/HLVHealthText.h"

namespace session {

namespace {

const QUrl kPageUrl(QStringLiteral("qrc:/halvane/healthCheckWithUI.html"));

// The object the page's scripts see as "app".
class HealthBridgeObject : public QObject {
  Q_OBJECT
 public:
  explicit HealthBridgeObject(HLVHealthBridge& bridge) : bridge_(bridge) {}
  Q_INVOKABLE QString getAppInfo() { return QString::fromStdString(bridge_.getAppInfo()); }
  Q_INVOKABLE void errorLog(const QString& text) { bridge_.errorLog(text.toStdString()); }
  Q_INVOKABLE void openTaskUtility() { bridge_.openTaskUtility(); }
  Q_INVOKABLE void openSecurityUtility() { bridge_.openSecurityUtility(); }
  Q_INVOKABLE void openNetworkUtility() { bridge_.openNetworkUtility(); }
  Q_INVOKABLE void openDiskUtility() { bridge_.openDiskUtility(); }
  Q_INVOKABLE void closeSystemInfoWindow() { bridge_.closeSystemInfoWindow(); }
  // The page reports when its script side is connected.
  Q_INVOKABLE void pageReady() { ready = true; }
  bool ready = false;

 private:
  HLVHealthBridge& bridge_;
};

// Only our page and Qt's channel script are loaded; every other request is refused.
class LocalOnly : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    if (url.scheme() != QLatin1String("qrc") && url.scheme() != QLatin1String("data"))
      info.block(true);
  }
};

class StayingPage : public QWebEnginePage {
 public:
  StayingPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

  // Our page is given as text: the engine asks for it as one "data:" address, which is let
  // through once, for that load only.
  void loadOwnPage(const QString& html) {
    ownLoadPending_ = true;
    setHtml(html, kPageUrl);
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (!isMainFrame)
      return true;
    if (ownLoadPending_ && url.scheme() == QLatin1String("data")) {
      ownLoadPending_ = false;
      return true;
    }
    return url == kPageUrl;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  bool ownLoadPending_ = false;
};

class WebHealthPage : public HLVHealthPage {
 public:
  WebHealthPage() : view_(new QWebEngineView()) {
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    // The default profile keeps nothing on disk.
    auto* page = page_ = new StayingPage(QWebEngineProfile::defaultProfile(), view_);
    page->setUrlRequestInterceptor(new LocalOnly(page));
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    view_->setPage(page);
  }

  QWidget* widget() override { return view_; }

  void load(HLVHealthBridge& bridge) override {
    bridgeObject_ = new HealthBridgeObject(bridge);
    bridgeObject_->setParent(view_);
    auto* channel = new QWebChannel(view_);
    channel->registerObject(QStringLiteral("app"), bridgeObject_);
    view_->page()->setWebChannel(channel);
    page_->loadOwnPage(QString::fromUtf8(kHealthPageHtml));
  }

  bool scriptReady() const override { return bridgeObject_ && bridgeObject_->ready; }

  void callFunction(const std::string& function, const std::string& text) override {
    view_->page()->runJavaScript(QString::fromStdString(healthScriptCall(function, text)));
  }

 private:
  QWebEngineView* view_;
  StayingPage* page_ = nullptr;  // owned by the view
  HealthBridgeObject* bridgeObject_ = nullptr;
};

}  // namespace

}  // namespace session

// The module's one entry (HLVHealthPageLoader.cpp): a new page, owned by the caller.
extern "C" Q_DECL_EXPORT session::HLVHealthPage* halvaneMakeWebHealthPage() {
  return new session::WebHealthPage();
}

#include "HLVWebHealthPage.moc"
