/*
 * Carries out what the user picks for a computer or group in the host list: menus, rename,
 * restart, removal, moving, ending a session and waking. installHostCommandHooks() puts the
 * handlers on the pane; a click then leads to a menu or a question, and the confirmed action to a
 * message. Messages take one of two routes, chosen from the current preferences at sending time: a
 * notification posted for the suite, or text on the host-list socket. Dialogs and answers can
 * outlast the pane, so handlers hold it weakly and test it before use.
 */
#include "viewer/shell/HLVHostListCommands.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVFormatters.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/groups/HLVAssignGroupViewController.h"
#include "viewer/groups/HLVGroupDialogs.h"
#include "viewer/groups/HLVGroupScenes.h"
#include "viewer/hostcommands/HLVHostCommands.h"
#include "viewer/hostcommands/HLVHostMenus.h"
#include "viewer/hostcommands/HLVHostRemoval.h"
#include "viewer/hostcommands/HLVWakeOnLAN.h"
#include "viewer/hostcommands/HLVWolData.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/hostlist/HLVHostListViewController.h"

namespace viewer {
namespace {

namespace hc = hostcommands;
namespace N = HLVNotificationNames;
using Pane = QPointer<HLVHostListViewController>;

std::optional<UserPreferences> currentPrefs() {
  return HLVUserPrefManager::shared().getPreferences();
}

// Writes a text to the host-list socket; false when there is none to write to.
bool sendOnSocket(const std::string& text) {
  auto& directory = HLVHostListManager::shared();
  if (!directory.webSocketHandler())
    return false;
  directory.sendMessage(text);
  return true;
}

void post(const std::string& name, platform::store::PropertyList userInfo) {
  platform::notify::DistributedCenter::shared().post(name, {}, std::move(userInfo));
}

// The window leaves its smart pointer here, so the caller holds a bare pointer, or null when the
// scene gives none. Callers fill in the dialog's fields and then pass it to showGroupWindow().
template <typename T>
T* groupWindow(const char* identifier) {
  auto made = HLVStoryboards::addusersBoardSB().instantiate<T>(identifier);
  return made.release();
}

void restart(const HLVHost& host, int mode) {
  platform::ui::Alert alert;
  alert.messageText = HLVConstants::Alert::Title::restartRemoteComputer.text();
  alert.informativeText = HLVConstants::Alert::Title::doYouWishToRestart.text() +
                          host.host_name.value_or("") +
                          HLVConstants::Alert::Title::doyouWishToRestartMsg_two.text();
  // The order matters: the answer is compared with kFirstButton, so the confirming button has to
  // stay first. Any other answer leaves the computer alone.
  alert.buttons = {HLVConstants::Alert::Button::ok.text(),
                   HLVConstants::Alert::Button::cancel.text()};
  platform::ui::Alerts::shared().show(alert, [host, mode](int answer) {
    if (answer != platform::ui::Alerts::kFirstButton)
      return;
    // The preferences are read when the answer comes, not when the question is asked, so a change
    // made meanwhile counts.
    sendHostCommand(hc::restartDetails(host, mode, currentPrefs()), host, N::restartHost);
  });
}

void removeComputer(const HLVHost& host, Pane pane) {
  platform::ui::Alerts::shared().show(hc::HLVHostRemoval::confirmation(host), [host,
                                                                                pane](int answer) {
    if (answer != platform::ui::Alerts::kFirstButton)
      return;
    // The removal gets its ways out as hooks and never holds the pane itself. Those that touch the
    // list test the weak pointer at each call, since the pane may close before the removal ends;
    // the two that send messages work without it.
    hc::HLVHostRemoval::Hooks hooks;
    hooks.sendOnSocket = [](const std::string& text) { sendOnSocket(text); };
    hooks.post = [](const std::string& name, platform::store::PropertyList info) {
      post(name, std::move(info));
    };
    hooks.removeHost = [pane](const std::optional<std::string>& machineId) {
      if (pane)
        pane->removeHost(machineId, HLVHostListViewController::ByMachineId{});
    };
    hooks.showError = [pane](const std::string& message) {
      if (pane)
        pane->showToast(message, true);
    };
    hooks.paneAlive = [pane] { return !pane.isNull(); };
    hc::HLVHostRemoval::removeComputer(host, std::move(hooks));
  });
}

// The rename goes out by the route; the list shows the new name only when it did.
bool renameComputer(const HLVHost& host, const std::string& newName) {
  // Refused before anything is sent, so an offline rename leaves the list's name as it was.
  if (!HLVNetworkManager::isReachable())
    return false;
  const auto p = currentPrefs();
  const auto details = hc::renameDetails(host, newName, p);
  if (hc::routeFor(p) == hc::HLVRoute::suite) {
    // The suite gets two different shapes. This computer's own rename is posted as the bare
    // details under selfRename; another computer's is posted under renameHost, with its envelope
    // inside an HLVBroadcastMessage key. A receiver of one can't read the other the same way.
    const auto thisComputer = p ? p->uniqueId : std::nullopt;
    if (host.machine_id == thisComputer) {
      post(N::selfRename, hc::toPayload(details));
    } else {
      nlohmann::json wrapped;
      wrapped["HLVBroadcastMessage"] = hc::constructBroadCastJson(details, host);
      post(N::renameHost, hc::toPayload(wrapped));
    }
    // True means that the message was posted, not that the computer took the new name.
    return true;
  }
  HLVLogger::log("messageToBroadcast: " + hc::detailsForLog(details).dump());
  const auto text = hc::messageText(hc::constructBroadCastJson(details, host));
  // False when no text could be made or there is no socket handler; the caller then keeps the old
  // name in the list.
  return text && sendOnSocket(*text);
}

}  // namespace

QDialog* openRenameSheet(const HLVHost& host, HLVHostListViewController* list) {
  // The sheet's handlers outlive this call: they hold the pane weakly.
  const Pane pane(list);
  if (!pane)
    return nullptr;
  auto* sheet = new QDialog;
  platform::ui::named(sheet, "HLVRenameComputerViewController");
  sheet->setWindowTitle(QString::fromStdString(HLVConstants::HostList::renameComputerTitle.text()));
  auto* layout = new QVBoxLayout(sheet);
  auto* caption = platform::ui::named(
      new QLabel(QString::fromStdString(HLVConstants::HostList::enterNewComputerName.text())),
      "groupNameLabelField");
  caption->setAccessibleDescription(caption->text());
  caption->setTextFormat(Qt::PlainText);
  auto* field = new QLineEdit(QString::fromStdString(host.host_name.value_or("")));
  platform::ui::named(field, "newComputerNameTextField", caption->text());
  auto* error = new QLabel;
  platform::ui::named(error, "errorLabel");
  error->setTextFormat(Qt::PlainText);
  error->setStyleSheet("color: red");
  auto* buttons = new QHBoxLayout;
  auto* cancel =
      new QPushButton(QString::fromStdString(HLVConstants::Alert::Button::cancel.text()));
  platform::ui::named(cancel, "cancelButton", cancel->text());
  auto* save = new QPushButton(QString::fromStdString(HLVConstants::Alert::Button::save.text()));
  platform::ui::named(save, "saveButton", save->text());
  // The field opens with the present name, so there is nothing to save yet. The first edit runs
  // the check, which then decides whether the button is enabled.
  save->setEnabled(false);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  for (QWidget* w : {static_cast<QWidget*>(caption), static_cast<QWidget*>(field),
                     static_cast<QWidget*>(error)})
    layout->addWidget(w);
  layout->addLayout(buttons);

  // Gives the verdict and also writes the error label, so typing and saving show the same message.
  // An accepted name has an empty key, which clears the label. Once the pane has gone, the name is
  // checked against an empty list.
  const auto check = [pane, field, error] {
    const auto name = field->text().toStdString();
    const auto result =
        hc::checkComputerName(name, pane ? pane->filteredAllComputers() : std::vector<HLVHost>{});
    const std::string key = hc::renameMessageKey(result);
    error->setText(key.empty() ? QString() : QString::fromStdString(localizedString(key.c_str())));
    error->setAccessibleDescription(error->text());
    return result == hc::HLVRenameCheck::accepted;
  };
  QObject::connect(field, &QLineEdit::textChanged, sheet,
                   [check, save] { save->setEnabled(check()); });
  // A name past the rename rule's 50 characters is refused as it is typed, with the sheet's
  // own length message.
  auto* formatter = new HLVCharLimitFormatter(field);
  formatter->setMaxLength(50);
  field->setValidator(formatter);
  // A refused edit leaves the field's text as it was, so the check on textChanged does not run and
  // the message has to be set here. With 50 characters in the field, typing one more shows the
  // length message and keeps the 50.
  QObject::connect(formatter, &HLVFormatterBase::partialStringRejected, sheet,
                   [error](const QString&, const QString& description) {
                     if (description.isEmpty())
                       return;
                     error->setText(QString::fromStdString(
                         localizedString(hc::renameMessageKey(hc::HLVRenameCheck::tooLong))));
                     error->setAccessibleDescription(error->text());
                   });
  QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  QObject::connect(save, &QPushButton::clicked, sheet, [sheet, field, check, host, pane] {
    // Checked again on the click, because the list of computers may have changed since the last
    // keystroke.
    if (!check())
      return;
    const auto name = field->text().toStdString();
    // The rename runs first and whether or not the pane is still there; the pane matters only for
    // showing the new name. The sheet closes in either case.
    if (renameComputer(host, name) && pane)
      pane->renameHostLocally(host.machine_id, name);
    sheet->accept();
  });
  // The computer counts as busy while its sheet is open; every way of closing it frees it.
  pane->setActionInProgress(host.machine_id, true);
  // QDialog emits finished for accept, reject and closing the window, so one connection covers
  // them all. The id is copied because the host reference belongs to the caller and may be gone by
  // then. With the pane as context, Qt drops the connection when the pane is destroyed.
  QObject::connect(sheet, &QDialog::finished, pane.data(), [pane, id = host.machine_id] {
    if (pane)
      pane->setActionInProgress(id, false);
  });
  groups::showGroupWindow(sheet, pane);
  return sheet;
}

namespace {

void assignGroup(const hc::HLVMenuTarget& target, Pane pane) {
  auto* dialog = groupWindow<groups::HLVAssignGroupViewController>("HLVAssignGroupViewController");
  if (!dialog)
    return;
  // A single selected host wins over the list: with one set, just that computer is moved; without
  // one, all of the target's computers go into the dialog together.
  dialog->selectedHosts = target.selectedHost ? std::vector<HLVHost>{*target.selectedHost}
                                              : target.computers;
  dialog->onMoved = [pane] {
    if (pane)
      pane->deselectAll();
  };
  groups::showGroupWindow(dialog, pane);
}

void groupAction(hc::HLVMenuItem item, const std::optional<HLVHostGroup>& group, Pane pane) {
  using Item = hc::HLVMenuItem;
  // Creating is handled before the group test because it is the one action here that needs no
  // existing group.
  if (item == Item::createGroup) {
    if (auto made = HLVStoryboards::addusersBoardSB().instantiateInitialController())
      groups::showGroupWindow(made.release(), pane);
    return;
  }
  if (!group)
    return;
  if (item == Item::renameGroup) {
    if (auto* dialog = groupWindow<groups::HLVAddGroupViewController>("HLVAddGroupViewController")) {
      dialog->editGroup = *group;
      groups::showGroupWindow(dialog, pane);
    }
  } else if (item == Item::deleteGroup) {
    if (auto* dialog =
            groupWindow<groups::HLVDeleteGroupViewController>("HLVDeleteGroupViewController")) {
      dialog->toBeDeletedGroup = *group;
      groups::showGroupWindow(dialog, pane);
    }
  }
}

void computerAction(hc::HLVMenuItem item, const hc::HLVMenuTarget& target, Pane pane) {
  using Item = hc::HLVMenuItem;
  // Moving comes first since it also works on several computers, where selectedHost may be empty;
  // the actions below need exactly one.
  if (item == Item::move) {
    assignGroup(target, pane);
    return;
  }
  // The single-computer actions run once the menu has closed.
  if (!target.selectedHost)
    return;
  // Copied before queueing, as the list can be rebuilt before the block runs. The pane can also go
  // in that time, which openRenameSheet() answers with null.
  const HLVHost host = *target.selectedHost;
  platform::dispatch::MainQueue::shared().async([item, host, pane] {
    switch (item) {
      case Item::renameComputer:
        openRenameSheet(host, pane);
        break;
      case Item::removeComputer:
        removeComputer(host, pane);
        break;
      case Item::restart:
        // Both restarts ask the same question and differ only in the mode put into the message: 1
        // for a plain restart, 2 for safe mode.
        restart(host, 1);
        break;
      case Item::restartInSafeMode:
        restart(host, 2);
        break;
      default:
        break;
    }
  });
}

void showMenu(HLVHostListViewController& pane, int row, const QPoint& globalPos) {
  const auto facts = hc::menuFacts(currentPrefs(), HLVHostListManager::shared().groups());
  const auto item = pane.itemAtRow(row);
  Pane weak(&pane);
  std::unique_ptr<QMenu> menu;
  if (item.isGroup()) {
    // The index is tested against the filtered groups before it is used. With three groups shown,
    // 0 to 2 open a menu, while -1 or 3 opens none.
    if (!hc::offersGroupMenu(facts) || item.group < 0 ||
        item.group >= static_cast<int>(pane.filteredGroups().size()))
      return;
    // A copy, because the chosen action runs later, when the filtered list may hold other groups
    // at this index.
    const HLVHostGroup group = pane.filteredGroups()[static_cast<std::size_t>(item.group)];
    menu = hc::makeMenu(
        hc::groupMenu(group),
        [group, weak](hc::HLVMenuItem chosen) { groupAction(chosen, group, weak); }, &pane);
  } else {
    // The clicked row and the selected rows together decide which computers the menu is for. The
    // row lookup captures the pane by reference, which is fine for a call that ends here; the
    // menu's own handler below takes the weak pointer.
    const auto target = hc::menuTarget(row, pane.selectedRowNumbers(),
                                       [&pane](int r) { return pane.hostAtRow(r); });
    const auto items = hc::computerMenu(target.computers, facts);
    if (items.empty())
      return;
    menu = hc::makeMenu(
        items, [target, weak](hc::HLVMenuItem chosen) { computerAction(chosen, target, weak); },
        &pane);
  }
  std::string titles;
  // Separators have no title and are left out; the rest are joined with a comma, as in "First,
  // Second".
  for (const QAction* action : menu->actions())
    if (!action->isSeparator())
      titles += (titles.empty() ? "" : ", ") + action->text().toStdString();
  HLVLogger::log("hostList: menu: " + titles);
  // popup() returns while the menu is still open, so a menu kept in the unique_ptr would be
  // destroyed at the end of this function. Ownership passes to Qt, which deletes the menu when it
  // closes.
  QMenu* shown = menu.release();
  shown->setAttribute(Qt::WA_DeleteOnClose);
  shown->popup(globalPos);
}

void endSession(HLVHostListViewController& pane, int row) {
  platform::ui::Alert alert;
  alert.messageText = HLVConstants::Alert::Title::halvane.text();
  alert.informativeText = HLVConstants::HostList::hlvQuitWarningMsg.text();
  alert.buttons = {HLVConstants::Alert::Button::yes.text(),
                   HLVConstants::Alert::Button::no.text()};
  Pane weak(&pane);
  // The row's computer as it is now: the list may be rebuilt while the question shows.
  std::optional<HLVHost> host;
  if (const auto* h = pane.hostAtRow(row))
    host = *h;
  platform::ui::Alerts::shared().show(alert, [host](int answer) {
    // A row without a computer still brings up the question, but then a yes sends nothing.
    if (answer != platform::ui::Alerts::kFirstButton || !host)
      return;
    sendHostCommand(hc::endSessionDetails(*host, currentPrefs()), *host, N::endSession);
  });
}

void wakeOnLAN(HLVHostListViewController& pane, int row) {
  const auto* found = pane.hostAtRow(row);
  if (!found)
    return;
  // Copied before the notification is shown, so the rest of the function does not depend on the
  // list keeping this row.
  const HLVHost host = *found;
  HLVShellServices::shared()->showNotification(
      HLVConstants::Alert::Title::halvane.text(),
      "Initiated Wake-on-LAN for " + host.host_name.value_or("") + " This may take some time.",
      false);
  switch (hc::wakeKind(host.wol)) {
    case hc::HLVWakeKind::mediator: {
      const auto p = currentPrefs();
      // When this computer is the mediator it sends the wake itself, straight from the stored
      // data. That does not replace the message below, which goes out in either case by the suite
      // or the socket.
      if (hc::isMediator(host.wol, p ? p->uniqueId : std::nullopt)) {
        HLVLogger::log("Mediator is same machine (current machine)");
        hc::HLVWakeOnLAN::shared().sendWakeOnLANToHost(host.wol);
      }
      const auto details = hc::wakeDetails(host);
      if (hc::routeFor(p) == hc::HLVRoute::suite) {
        HLVLogger::log("kWakeOnLanThroughMediatorMachine message sent to service to braodcast");
        post(N::sendNotificationToServiceBroadcatWol, hc::toPayload(details));
      } else {
        HLVLogger::log("kWakeOnLanThroughMediatorMachine message  braodcast done");
        if (const auto text = hc::messageText(hc::wakeBroadcastMessage(details)))
          sendOnSocket(*text);
      }
      break;
    }
    case hc::HLVWakeKind::remoteIp:
      break;
    case hc::HLVWakeKind::other:
      HLVLogger::log("Some wrong with WOL not option 1 or not option 2 (remoteIP)");
      break;
  }
}

void wolMessage(const platform::notify::Notification& n) {
  // A dictionary without wolData is accepted and passed on as no value. A wolData that is not
  // text, or a payload that is not a dictionary, is dropped before asString() is dereferenced.
  const auto* wolData = n.userInfo.isDict() ? n.userInfo.find("wolData") : nullptr;
  if (!n.userInfo.isDict() || (wolData && !wolData->asString())) {
    HLVLogger::log("WOLOfTypeOne ignored: not a dictionary of texts");
    return;
  }
  hc::HLVWakeOnLAN::shared().sendWakeOnLANToHost(
      wolData ? std::optional<std::string>(*wolData->asString()) : std::nullopt);
}

}  // namespace

// The envelope is the same on both routes; suiteName is used only for the suite's notification.
// True means posted or handed to the socket, with no word on whether the computer acted on it.
// Only the details in their log form are written to the log, not the outgoing text.
bool sendHostCommand(const nlohmann::json& details, const HLVHost& to, const char* suiteName) {
  const auto envelope = hc::constructBroadCastJson(details, to);
  if (hc::routeFor(currentPrefs()) == hc::HLVRoute::suite) {
    post(suiteName, hc::toPayload(envelope));
    return true;
  }
  HLVLogger::log("messageToBroadcast: " + hc::detailsForLog(details).dump());
  const auto text = hc::messageText(envelope);
  return text && sendOnSocket(*text);
}

// Each handler is assigned, so calling this again replaces the handlers instead of adding second
// ones. The row handlers capture the pane weakly and do nothing once it has gone; the message
// handlers capture nothing, as they only need the shared directory and notification centre.
void installHostCommandHooks(HLVHostListViewController& pane) {
  Pane weak(&pane);
  pane.rows().hooks.onContextMenu = [weak](int row, const QPoint& globalPos) {
    if (weak)
      showMenu(*weak, row, globalPos);
  };
  pane.rows().hooks.onEndSession = [weak](int row) {
    if (weak)
      endSession(*weak, row);
  };
  pane.rows().hooks.onWakeOnLAN = [weak](int row) {
    if (weak)
      wakeOnLAN(*weak, row);
  };
  pane.hooks.onWolMessage = [](const platform::notify::Notification& n) { wolMessage(n); };
  pane.personalKeyFlow().hooks.sendPersonalKey = [](const HLVHost& target,
                                                    const std::optional<UserPreferences>& record) {
    // Both ways out are handed over and the choice between socket and notification is left to the
    // callee, which also gets the preference record given by the flow instead of a fresh one.
    hc::sendPersonalKey(
        target, record, [](const std::string& text) { sendOnSocket(text); },
        [](const std::string& name, platform::store::PropertyList info) {
          post(name, std::move(info));
        });
  };
  // The session program's own message to its computer goes to the broker unchanged.
  pane.hooks.onBroadcastMessage = [](const platform::notify::Notification& n) {
    // A notification that yields no relay text is dropped without a message.
    if (const auto text = hc::relayText(n.userInfo))
      sendOnSocket(*text);
  };
}

}  // namespace viewer
