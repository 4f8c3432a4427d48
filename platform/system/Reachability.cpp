/*
 * Decides whether an IPv4 address can be reached by asking the Linux kernel over netlink, and
 * reports changes of that answer from a Qt event loop. lookup() is the netlink target's one source
 * for the answer: flags() runs it anew, and a scheduled target runs it again when link, address or
 * route events arrive, calling back only if the result differs from the last one. withAddress()
 * checks the text and then lets the installed factory, or the netlink one by default, make the
 * target. The scripted target follows the same schedule and callback rules with flags set by hand.
 */
#include "platform/system/Reachability.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

namespace platform::system {

namespace {

// Guards gFactory, which setFactory() replaces and withAddress() copies. An empty gFactory selects
// the netlink implementation.
std::mutex gFactoryMutex;
Reachability::Factory gFactory;

// Owns a descriptor and closes it on scope exit, so the lookups can return early at a failed step
// without leaking it. Copying is deleted because two owners would close the same number twice; a
// negative value means there is nothing to close.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool parseIpv4(const std::string& text, in_addr* out) {
  return ::inet_pton(AF_INET, text.c_str(), out) == 1;
}

// The interface's flags; nullopt when the interface or its flags cannot be read.
std::optional<short> interfaceFlags(int index) {
  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(static_cast<unsigned>(index), name))
    return std::nullopt;
  // The ioctl has to be issued on some socket; no packet is sent through this one.
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0)
    return std::nullopt;
  ifreq request{};
  std::memcpy(request.ifr_name, name, sizeof name);
  if (::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0)
    return std::nullopt;
  return request.ifr_flags;
}

// Unreadable flags count as not running, so an interface that vanishes during a lookup makes the
// route unusable.
bool interfaceRunning(int index) {
  const auto flags = interfaceFlags(index);
  return flags && (*flags & IFF_UP) && (*flags & IFF_RUNNING);
}

// Asks the kernel which route a packet to the address would take: a unicast, local or
// broadcast route through an interface that is up and running means the address can be
// reached without setting anything up first.
Reachability::Flags lookupRoute(in_addr address) {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0)
    return 0;
  // The kernel answers a route request at once; the bound only guards against a kernel
  // that never does.
  timeval timeout{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[RTA_SPACE(sizeof(in_addr))];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  // All 32 bits are significant: the question is about this one host, not a network.
  request.route.rtm_dst_len = 32;
  auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                              NLMSG_ALIGN(request.header.nlmsg_len));
  attribute->rta_type = RTA_DST;
  attribute->rta_len = RTA_LENGTH(sizeof(in_addr));
  std::memcpy(RTA_DATA(attribute), &address, sizeof(in_addr));
  // The length must cover header, route and attribute: NLMSG_LENGTH gives 16 + 12 = 28, the
  // attribute adds 4 + 4 = 8, so the kernel is told 36 bytes.
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return 0;
  }
  alignas(nlmsghdr) char answer[8192];
  ssize_t length = ::recv(fd.get(), answer, sizeof answer, 0);
  if (length <= 0)
    return 0;
  for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    // The kernel reports a missing route as an error message, which therefore reads as
    // unreachable.
    if (header->nlmsg_type == NLMSG_ERROR)
      return 0;
    if (header->nlmsg_type != RTM_NEWROUTE)
      continue;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
      return 0;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (route->rtm_type != RTN_UNICAST && route->rtm_type != RTN_LOCAL &&
        route->rtm_type != RTN_BROADCAST) {
      return 0;
    }
    // The route outlives its interface going down (local routes do); a packet does not.
    int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
    for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLength); a = RTA_NEXT(a, attributesLength)) {
      if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
        int index = 0;
        std::memcpy(&index, RTA_DATA(a), sizeof index);
        if (!interfaceRunning(index))
          return 0;
      }
    }
    return Reachability::kReachable;
  }
  return 0;
}

// Unreadable flags count as loopback here, so an interface that vanishes after interfaceRunning()
// saw it cannot qualify as a way out.
bool interfaceIsLoopback(int index) {
  const auto flags = interfaceFlags(index);
  return !flags || (*flags & IFF_LOOPBACK) != 0;
}

// The wildcard address: walks the IPv4 routing table for a default route (prefix length
// 0, unicast) whose interface is up, running and not loopback.
Reachability::Flags lookupDefaultRoute() {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0)
    return 0;
  timeval timeout{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  // NLM_F_DUMP asks for a list of routes instead of the route to one destination. The kernel may
  // spread the list over several datagrams and ends it with NLMSG_DONE, hence the outer receive
  // loop.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return 0;
  }
  Reachability::Flags found = 0;
  alignas(nlmsghdr) char answer[16384];
  for (;;) {
    // The one-second timeout applies to each receive, not to the whole dump; when it expires, the
    // result found so far is returned.
    ssize_t length = ::recv(fd.get(), answer, sizeof answer, 0);
    if (length <= 0)
      return found;
    for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
        return found;
      if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        continue;
      const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
      if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST ||
          route->rtm_table != RT_TABLE_MAIN) {
        continue;
      }
      int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
      for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLength);
           a = RTA_NEXT(a, attributesLength)) {
        if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
          int index = 0;
          std::memcpy(&index, RTA_DATA(a), sizeof index);
          if (interfaceRunning(index) && !interfaceIsLoopback(index))
            found = Reachability::kReachable;
        }
      }
    }
  }
}

Reachability::Flags lookup(in_addr address) {
  return address.s_addr == INADDR_ANY ? lookupDefaultRoute() : lookupRoute(address);
}

// Scheduling sets fd_ and notifier_ together and unscheduling clears both; last_ is the baseline
// that changed() compares against. These members have no lock, so scheduling, events and
// unscheduling belong on one thread.
class NetlinkReachability : public Reachability {
 public:
  explicit NetlinkReachability(in_addr address) : address_(address) {}
  ~NetlinkReachability() override { unscheduleFromRunLoop(); }

  Flags flags() const override { return lookup(address_); }
  void setCallback(Callback callback) override { callback_ = std::move(callback); }

  bool scheduleWithRunLoop() override {
    // A repeated call keeps the present watch and its baseline.
    if (notifier_)
      return true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
      return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    // The baseline is read after the bind, so a change in between is already queued on the socket
    // and leads to a fresh comparison in changed(). With the order reversed, such a change could
    // go unnoticed until the next event.
    last_ = lookup(address_);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { changed(); });
    return true;
  }

  void unscheduleFromRunLoop() override {
    // The notifier goes before the descriptor is closed, so it does not watch a number the system
    // may hand out again. Calling this while unscheduled does nothing, which lets the destructor
    // call it unconditionally.
    notifier_.reset();
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  void changed() {
    // The events only say that something changed; the route lookup says what it means
    // for this address. An overrun (ENOBUFS) means the same.
    alignas(nlmsghdr) char buffer[8192];
    // Empties the queue before the single lookup below, so a burst of five events costs one route
    // query and at most one callback.
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0)
        continue;
      if (n < 0 && errno == ENOBUFS)
        continue;
      break;
    }
    const Flags now = lookup(address_);
    if (now == last_)
      return;
    // Stored before the callback runs, because this object may be gone when it returns and no
    // member may be touched after that. The local copy likewise keeps the function alive while it
    // executes.
    last_ = now;
    // The callback may unschedule or drop this target.
    const Callback callback = callback_;
    if (callback)
      callback(now);
  }

  in_addr address_;
  Callback callback_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  Flags last_ = 0;
};

}  // namespace

std::shared_ptr<Reachability> makeNetlinkReachability(const std::string& ipv4) {
  in_addr address{};
  if (!parseIpv4(ipv4, &address))
    return nullptr;
  return std::make_shared<NetlinkReachability>(address);
}

// The text is checked before the factory is asked, so a factory is only given valid dotted
// addresses.
std::shared_ptr<Reachability> Reachability::withAddress(const std::string& ipv4) {
  in_addr unused{};
  if (!parseIpv4(ipv4, &unused))
    return nullptr;
  Factory factory;
  {
    // The factory is copied under the lock but called outside it; one that itself called
    // setFactory() would otherwise deadlock.
    std::lock_guard lock(gFactoryMutex);
    factory = gFactory;
  }
  return factory ? factory(ipv4) : makeNetlinkReachability(ipv4);
}

void Reachability::setFactory(Factory factory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(factory);
}

ScriptedReachability::ScriptedReachability(std::string address, Flags initial)
    : address_(std::move(address)), flags_(initial) {}

Reachability::Flags ScriptedReachability::flags() const {
  return flags_;
}

void ScriptedReachability::setCallback(Callback callback) {
  callback_ = std::move(callback);
}

bool ScriptedReachability::scheduleWithRunLoop() {
  scheduled_ = true;
  return true;
}

void ScriptedReachability::unscheduleFromRunLoop() {
  scheduled_ = false;
}

// The new value is stored even while unscheduled, but nobody is told and scheduling does not
// replay it. Starting from 0, setting kReachable (2) before scheduling is silent, setting 2 again
// afterwards is no change, and setting 6 calls back with 6.
void ScriptedReachability::setFlags(Flags flags) {
  if (flags == flags_)
    return;
  flags_ = flags;
  const Callback callback = callback_;
  if (scheduled_ && callback)
    callback(flags);
}

}  // namespace platform::system
