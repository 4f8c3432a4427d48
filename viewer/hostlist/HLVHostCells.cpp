/*
 * Works out what the cells of the host list show, as plain values computed from a host record, the
 * preferences and the pointer state, and draws the computer icons. The cell functions keep no
 * state and change nothing, so the same input gives the same answer. They share two tests, whether
 * the host is this computer and whether a connection is being started, and compare status and role
 * as texts. The icon function is the exception: it keeps what it has drawn in a cache for the life
 * of the application object.
 */
#include "viewer/hostlist/HLVHostCells.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <map>

namespace viewer::hostlist {

// Both sides are optional, and two empty ones compare equal. Without a stored id, a host that has
// no id counts as this computer, and a host with an id does not.
bool isThisComputer(const HLVHost& host, const CellPrefs& prefs) {
  return host.machine_id == prefs.uniqueId;
}

bool inProgress(const HLVHost& host) {
  return host.connectionInProgressType !=
         HLVConstants::HostList::HLVHostConnectionType::notInProgress;
}

// A status other than "0", "1" or "2" sets none of the flags, so the row appears as a plain name.
NameCell nameCell(const HLVHost& host, const CellPrefs& prefs) {
  NameCell c;
  c.icon = host.hostIcon();
  c.name = host.host_name.value_or("");
  const bool self = isThisComputer(host, prefs);
  if (self && (host.host_status == "1" || host.host_status == "2"))
    c.thisComputerLabel = true;
  c.greyName = host.host_status == "0";
  if (host.host_status == "2") {
    c.animateIcon = true;
    c.marksStatusItemInSession = self;
  }
  return c;
}

GroupCell groupCell(const HLVHostGroup& group,
                    const CellPrefs& prefs,
                    const std::string& recentlyAccessedName,
                    const std::string& youAreInThisGroup) {
  // A group without a host list and one with an empty list both show "(0)".
  GroupCell c;
  c.name = group.team_name.value_or("");
  if (!group.hosts || group.hosts->empty()) {
    c.count = "(0)";
    return c;
  }
  int selfOnline = 0;
  for (const auto& h : *group.hosts)
    if (isThisComputer(h, prefs) && (h.host_status == "1" || h.host_status == "2"))
      ++selfOnline;
  c.count = "(" + std::to_string(group.hosts->size());
  // The note replaces the closing bracket instead of following it: three hosts give "(3)" or "(3"
  // plus the passed text, so that text has to bring its own bracket if one is wanted.
  if (group.team_name == recentlyAccessedName || selfOnline == 0 || prefs.userType == "User")
    c.count += ")";
  else
    c.count += youAreInThisGroup;
  return c;
}

OperationCell operationCell(const HLVHost& host, const CellPrefs& prefs, bool hovered) {
  OperationCell c;
  const bool self = isThisComputer(host, prefs);
  const bool linux = host.host_os == "6";
  bool buttonsView = false, connect = false, ft = false, endSession = false;
  // For an online host these flags have no effect yet, because buttonsView is still false and
  // masks them at the end. An in-session host shows its buttons view without the pointer.
  if (host.host_status == "1" && !self) {
    connect = true;
    ft = !linux;
  } else if (host.host_status == "2" && !self) {
    buttonsView = true;
    endSession = prefs.userType != "Sub User";
  }
  // Tested before the pointer, so hovering cannot bring the buttons back while a connection is
  // being started.
  if (inProgress(host)) {
    c.connectingLabel = true;
    c.spinning = true;
    buttonsView = false;
  } else if (hovered && host.host_status == "1" && !self && !host.isActionInProgress) {
    buttonsView = true;
    connect = true;
    ft = !linux;
    if (prefs.userType == "Sub User")
      ft = prefs.isFTAllowed == "1";
    endSession = false;
    c.personalKeyImage = host.flag1 == "1" && prefs.userType != "User";
  }
  // Each button needs the view around it. For an in-session host and a "Sub User" the view is
  // shown with no button in it.
  c.buttonsView = buttonsView;
  c.connectButton = buttonsView && connect;
  c.ftButton = buttonsView && ft;
  c.endSessionButton = buttonsView && endSession;
  return c;
}

StatusCell statusCell(const HLVHost& host,
                      const CellPrefs& prefs,
                      bool hovered,
                      bool menuHasItems) {
  StatusCell c;
  const bool self = isThisComputer(host, prefs);
  if (!host.isActionInProgress && self && (host.host_status == "1" || host.host_status == "2")) {
    // The key window serves both roles and picks its mode (set, change or the "User"
    // change) itself, so the button does not wait for a key to be set already.
    c.personalKeyButton = (prefs.userType == "Super Admin" || prefs.userType == "User") &&
                          host.host_status != "2";
  }
  if (inProgress(host)) {
    c.moreImage = "close";
    c.moreButton = true;
  } else {
    // The image is named even when the button is hidden; moreButton alone decides whether it is
    // seen.
    c.moreImage = "computer_dropdown";
    c.moreButton = hovered && menuHasItems;
  }
  // Just the first character of wol counts: "1|aa:bb|x" and "2|aa" show the button, "0|aa" and an
  // empty text do not. The test of host.wol must come before it is dereferenced.
  c.wakeOnLANButton = host.host_status == "0" && prefs.userType != "Sub User" && host.wol &&
                      (host.wol->starts_with("1") || host.wol->starts_with("2"));
  // The disable button stays hidden: this computer's service is switched off from the
  // configure pane.
  c.disableButton = false;
  return c;
}

// The name is split at the first underscore: "linux_offline" gives the system "linux" and the
// state "offline". Unknown parts are not refused: another state is drawn in green and another
// system as a laptop. Qt requires pixmaps to be used on the GUI thread, and the cache has no lock
// of its own.
QIcon hostIconImage(const std::string& name) {
  static std::map<std::string, QIcon> cache;
  // The pixmaps go with the application object, not after it at exit.
  static const bool emptiedAtEnd = (qAddPostRoutine([] { cache.clear(); }), true);
  (void)emptiedAtEnd;
  if (auto it = cache.find(name); it != cache.end())
    return it->second;
  const auto under = name.find('_');
  const std::string os = name.substr(0, under);
  const std::string state = under == std::string::npos ? "" : name.substr(under + 1);
  QColor colour = state == "offline"     ? QColor(150, 150, 150)
                  : state == "insession" ? QColor(230, 140, 30)
                                         : QColor(40, 160, 70);
  // The shapes below use fixed coordinates on this 32 by 32 canvas, so a change of size means
  // changing them too.
  QPixmap pix(32, 32);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour.darker(130), 1.5));
  p.setBrush(colour.lighter(160));
  if (os == "win") {
    // A flat screen on a foot.
    p.drawRect(QRectF(4, 5, 24, 16));
    p.drawRect(QRectF(13, 21, 6, 3));
    p.drawRect(QRectF(9, 24, 14, 2));
  } else if (os == "linux") {
    // A terminal window with a prompt.
    p.drawRoundedRect(QRectF(3, 5, 26, 20), 2, 2);
    p.setPen(QPen(colour.darker(180), 2));
    p.drawLine(QPointF(8, 11), QPointF(12, 14));
    p.drawLine(QPointF(12, 14), QPointF(8, 17));
    p.drawLine(QPointF(14, 18), QPointF(20, 18));
  } else {
    // A laptop: lid and base.
    p.drawRoundedRect(QRectF(6, 6, 20, 14), 2, 2);
    QPainterPath base;
    base.moveTo(3, 22);
    base.lineTo(29, 22);
    base.lineTo(27, 25);
    base.lineTo(5, 25);
    base.closeSubpath();
    p.drawPath(base);
  }
  // Drawn last so that it lies over the shape. With centre 26 and radius 4 it covers 22 to 30 both
  // ways, and the icon test reads the pixel at its centre.
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QPointF(26, 26), 4, 4);
  // The painter must let go of the pixmap before the icon takes it.
  p.end();
  QIcon icon(pix);
  cache.emplace(name, icon);
  return icon;
}

}  // namespace viewer::hostlist
