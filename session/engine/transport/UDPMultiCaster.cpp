/*
 * Makes one TCP connect to the host's stored address and hands the socket to the caller. The
 * address has to be set before tryLanConnectionWithUserName, which stores the names, runs the
 * attempt and moves the socket out. mutex_ guards one object's strings and socket, while the
 * recorder is shared by all objects under its own mutex.
 */
#include "session/engine/transport/UDPMultiCaster.h"

#include "session/engine/EngineInternal.h"
#include "session/engine/transport/HLVTcpConnect.h"
#include "session/engine/util/HLVLogger.h"

namespace session {
namespace {

// Built on first use, so a recorder can be installed even during static initialisation.
std::mutex& recorderMutex() {
  static std::mutex m;
  return m;
}
UDPMultiCaster::ConnectedRecorder& recorderSlot() {
  static UDPMultiCaster::ConnectedRecorder recorder;
  return recorder;
}

using engine::viewerLog;

}  // namespace

UDPMultiCaster::UDPMultiCaster(std::string userName) : m_username(std::move(userName)) {}

UDPMultiCaster::~UDPMultiCaster() = default;

void UDPMultiCaster::setConnectedRecorder(ConnectedRecorder recorder) {
  std::lock_guard<std::mutex> lock(recorderMutex());
  recorderSlot() = std::move(recorder);
}

void UDPMultiCaster::setLocalIPAddressOfHost(std::string address) {
  std::lock_guard<std::mutex> lock(mutex_);
  localIPAddressOfHost_ = std::move(address);
}

std::string UDPMultiCaster::localIPAddressOfHost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return localIPAddressOfHost_;
}

std::string UDPMultiCaster::userName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_username;
}

std::string UDPMultiCaster::hostDesc() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_HostDesc;
}

std::optional<HLVLanConnectionInfo> UDPMultiCaster::tryLanConnectionWithUserName(
    const std::string& userName,
    const std::string& hostDesc) {
  {
    // Released before the attempt, which locks mutex_ again; it is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    m_username = userName;
    m_HostDesc = hostDesc;
  }
  // The connect runs on this thread with the one-second limit built in: no thread is left
  // behind to finish it later, and a late connect cannot leak its descriptor.
  if (!tryLANConnectionToDefaultPort())
    return std::nullopt;
  HLVLanConnectionInfo info;
  std::lock_guard<std::mutex> lock(mutex_);
  // The move leaves connectedSocket_ empty, so the caster keeps no share in the descriptor.
  info.socket = std::move(connectedSocket_);
  return info;
}

bool UDPMultiCaster::tryLANConnectionToDefaultPort() {
  lanSucceed_ = false;
  // A copy, so that mutex_ is not held during a connect that may take a second.
  const std::string address = localIPAddressOfHost();
  HLVTcpConnectOutcome outcome = connectToIPv4(address, kLanPort, kLanWait);
  switch (outcome.result) {
    case HLVTcpConnectResult::SocketFailed:
      return false;
    case HLVTcpConnectResult::BadAddress:
      viewerLog("HLVViewer : UDPCaster : LAN Failed");
      return false;
    // A refused connect also ends here, at once, so the logged time-out does not prove that the
    // second has passed.
    case HLVTcpConnectResult::Failed:
      viewerLog("LAN STARTED");
      viewerLog("HLVViewer : UDPCaster : Connection Failed : Timed Out");
      return false;
    case HLVTcpConnectResult::Connected:
      break;
  }
  viewerLog("LAN STARTED");
  viewerLog("LAN SOCKET CONNECTED - " + std::to_string(outcome.socket->fd()) + ", Host IP - " +
            address);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connectedSocket_ = std::move(outcome.socket);
  }
  lanSucceed_ = true;
  ConnectedRecorder recorder;
  {
    std::lock_guard<std::mutex> lock(recorderMutex());
    // Copied here and called after the unlock, so a recorder may itself call setConnectedRecorder
    // without deadlock.
    recorder = recorderSlot();
  }
  if (recorder)
    recorder(address, kLanPort);
  return lanSucceed_;
}

}  // namespace session
