#include "viewer/hostdirectory/HLVWebSocket.h"

// Placeholder until the broker loop lands: connects nowhere.
namespace viewer {

struct HLVWebSocket::State {
  std::weak_ptr<HLVWebSocketDelegate> delegate;
};

HLVWebSocket::HLVWebSocket(platform::dispatch::Clock*) : state_(std::make_shared<State>()) {}
HLVWebSocket::~HLVWebSocket() = default;
void HLVWebSocket::setDelegate(std::weak_ptr<HLVWebSocketDelegate> delegate) {
  state_->delegate = std::move(delegate);
}
void HLVWebSocket::startConnection(const std::string&) {}
void HLVWebSocket::stopConnection() {}
void HLVWebSocket::join() {}
void HLVWebSocket::closeWSSocket() {}
void HLVWebSocket::sendMessage(const std::string&) {}
bool HLVWebSocket::isConnected() const {
  return false;
}
bool HLVWebSocket::shouldKeepConnection() const {
  return false;
}

}  // namespace viewer
