// A file manager's drag as far as the end-to-end tests need one: a small window that, once
// the left button is pressed in it and the pointer moves, drags the files of its command line
// with the display server's own drag protocol. xdotool moves the pointer and presses the
// button; the window tells the test on standard output what it does:
//   "shown"                 the window is on the screen
//   "dragging"              the drag has begun
//   "action copy|move|..."  the window under the pointer answered and would take the files
//                           this way ("action none" when it would not)
//   "dropped copy|none|..." the drag is over, with the action the target performed
//
// usage: halvane-drag-source X Y FILE...   (the window's top-left corner on the screen)
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

const char* actionName(Qt::DropAction action) {
  switch (action) {
    case Qt::CopyAction:
      return "copy";
    case Qt::MoveAction:
      return "move";
    case Qt::LinkAction:
      return "link";
    default:
      return "none";
  }
}

void say(const char* what, const char* value = nullptr) {
  if (value)
    std::printf("%s %s\n", what, value);
  else
    std::printf("%s\n", what);
  std::fflush(stdout);
}

class DragSource : public QLabel {
 public:
  explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
    setWindowTitle(QStringLiteral("Drag source"));
    setText(QStringLiteral("%1 file(s)").arg(urls_.size()));
    setAlignment(Qt::AlignCenter);
    setFixedSize(200, 150);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton)
      pressedAt_ = event->position().toPoint();
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || dragging_)
      return;
    if ((event->position().toPoint() - pressedAt_).manhattanLength() <
        QApplication::startDragDistance())
      return;
    dragging_ = true;
    auto* data = new QMimeData;
    data->setUrls(urls_);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    QObject::connect(drag, &QDrag::actionChanged,
                     [](Qt::DropAction action) { say("action", actionName(action)); });
    say("dragging");
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    say("dropped", actionName(done));
    dragging_ = false;
  }

 private:
  QList<QUrl> urls_;
  QPoint pressedAt_;
  bool dragging_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s X Y FILE...\n", argv[0]);
    return 2;
  }
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QList<QUrl> urls;
  for (int i = 3; i < argc; ++i)
    urls.append(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
  DragSource window(urls);
  window.move(std::atoi(argv[1]), std::atoi(argv[2]));
  window.show();
  say("shown");
  return app.exec();
}
