/*
 * Gives non-blocking TCP descriptors blocking calls with time limits. Sending and receiving try
 * the system call first and, when it would block, poll until their deadline; pollWith also watches
 * an Interrupt, whose eventfd can end the wait from another thread. tcpConnect resolves a name and
 * tries its addresses in turn through connectOne. mutex_ guards fd_ and interrupt_ but is not held
 * while polling, so shutdown can be called during a wait.
 */
#include "net/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Polls fd for events and, when given, the interrupt's descriptor too. Returns what poll
// returns for fd alone, or -1 (errno EINTR cleared) once the interrupt fired.
int pollWith(int fd, short events, int timeoutMs, const Interrupt* interrupt, short* revents) {
  pollfd p[2] = {{fd, events, 0}, {interrupt ? interrupt->fd() : -1, POLLIN, 0}};
  const int r = ::poll(p, interrupt ? 2 : 1, timeoutMs);
  // The interrupt wins even when fd is ready too. Callers set errno to 0 before the call, which is
  // how they tell this -1 from a signal's EINTR and do not retry.
  if (r > 0 && interrupt && (p[1].revents & POLLIN))
    return -1;
  *revents = p[0].revents;
  return r;
}

// Non-blocking connect of one address, bounded by timeout. Returns the descriptor or -1.
int connectOne(const addrinfo* ai, Millis timeout, const Interrupt* interrupt) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0)
    return -1;
  // The descriptor stays non-blocking afterwards: sendAll and receiveSome need EAGAIN to reach
  // wait, where their timeouts apply.
  if (!setNonBlocking(fd)) {
    ::close(fd);
    return -1;
  }
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
    return fd;
  if (errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  auto deadline = Clock::now() + timeout;
  for (;;) {
    short revents = 0;
    errno = 0;
    int r = pollWith(fd, POLLOUT, remainingMs(deadline), interrupt, &revents);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    // Being writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      return fd;
    break;
  }
  ::close(fd);
  return -1;
}

}  // namespace

Interrupt::Interrupt() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Interrupt::~Interrupt() {
  if (fd_ >= 0)
    ::close(fd_);
}

// Nothing here reads the counter back, so the eventfd stays readable: one trigger ends current and
// later waits of the sockets that share the interrupt.
void Interrupt::trigger() {
  const std::uint64_t one = 1;
  if (fd_ >= 0)
    (void)!::write(fd_, &one, sizeof one);
}

bool Interrupt::triggered() const {
  pollfd p{fd_, POLLIN, 0};
  return fd_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

Socket::~Socket() {
  close();
}

Socket::Socket(Socket&& other) noexcept {
  std::lock_guard<std::mutex> lock(other.mutex_);
  fd_ = other.fd_;
  other.fd_ = -1;
  interrupt_ = std::move(other.interrupt_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // close locks mutex_ itself, so it must run before the scoped_lock. Without the self check,
    // that lock would take the same mutex twice.
    close();
    std::scoped_lock lock(mutex_, other.mutex_);
    fd_ = other.fd_;
    other.fd_ = -1;
    interrupt_ = std::move(other.interrupt_);
  }
  return *this;
}

bool Socket::valid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

int Socket::fd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_;
}

// Keeps the descriptor open, so a thread waiting on it wakes up while the number cannot yet be
// reused by another file.
void Socket::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0)
    ::shutdown(fd_, SHUT_RDWR);
}

void Socket::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int Socket::wait(short events, Millis timeout) const {
  int fd = this->fd();
  if (fd < 0)
    return -1;
  std::shared_ptr<const Interrupt> interrupt;
  {
    // The copied pointer keeps the eventfd open during the poll even if setInterrupt replaces it
    // meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    interrupt = interrupt_;
  }
  auto deadline = Clock::now() + timeout;
  for (;;) {
    short revents = 0;
    errno = 0;
    int r = pollWith(fd, events, timeout.count() < 0 ? -1 : remainingMs(deadline), interrupt.get(),
                     &revents);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return -1;
    if (r == 0)
      return 0;
    if (revents & POLLNVAL)
      return -1;
    // An error or hang-up counts as ready: the next read or write reports it.
    return revents & (POLLERR | POLLHUP) ? events : (revents & events);
  }
}

// On false, part of the data may already have gone out. The timeout counts only when the send
// buffer is full: with 0, whatever fits at once is still sent.
bool Socket::sendAll(const void* data, std::size_t size, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd(), p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait(POLLOUT, Millis(remainingMs(deadline))) > 0)
        continue;
    }
    return false;
  }
  return true;
}

// Returns 0 when the peer has ended the stream; a timeout, an interrupt and a socket error all
// give -1. Data already received is returned even with a timeout of 0, as recv is tried before
// waiting.
ssize_t Socket::receiveSome(void* data, std::size_t size, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    ssize_t n = ::recv(fd(), data, size, 0);
    if (n >= 0)
      return n;
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return -1;
    if (wait(POLLIN, Millis(remainingMs(deadline))) <= 0)
      return -1;
  }
}

void Socket::setInterrupt(std::shared_ptr<const Interrupt> interrupt) {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupt_ = std::move(interrupt);
}

bool Socket::interrupted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interrupt_ && interrupt_->triggered();
}

bool Socket::setNoDelay() {
  int one = 1;
  return setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

ConnectResult tcpConnect(const std::string& host,
                         int port,
                         Millis timeout,
                         std::shared_ptr<const Interrupt> interrupt) {
  ConnectResult result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    result.resolveError = gai_strerror(rc);
    return result;
  }
  // The timeout applies to each address anew: three silent addresses at 5 seconds take about 15. A
  // fired interrupt keeps the next attempt from starting.
  for (addrinfo* ai = list; ai && !(interrupt && interrupt->triggered()); ai = ai->ai_next) {
    int fd = connectOne(ai, timeout, interrupt.get());
    if (fd >= 0) {
      result.socket = Socket(fd);
      result.socket.setInterrupt(interrupt);
      break;
    }
  }
  freeaddrinfo(list);
  return result;
}

}  // namespace net
