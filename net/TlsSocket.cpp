/*
 * Runs a TLS client on a non-blocking socket through a custom OpenSSL BIO. handshake() builds a
 * context, a session and the BIO, drives SSL_connect between polls until a deadline, and passes
 * both OpenSSL objects to a TlsSocket only after the peer has verified. From then on readSome()
 * and writeSome() make one OpenSSL call each under mutex_, and ioResult() turns its outcome into a
 * status; read() and writeAll() loop over them and poll with the mutex released. Once failed_ is
 * set, by a fatal error or by shutdown(), no read or write reaches OpenSSL and close() sends no
 * alert.
 */
#include "net/TlsSocket.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/tls/RootStores.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// A socket BIO that writes with MSG_NOSIGNAL: a peer that resets the link must end in an
// error result, never in SIGPIPE killing the program.
int bioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  // The data slot holds the descriptor number itself, not a pointer to it, so the BIO owns nothing
  // and closing stays with Socket.
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
  ssize_t n;
  do {
    n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A full send buffer is no failure: the retry flag makes SSL_get_error report
  // SSL_ERROR_WANT_WRITE, so the caller polls for POLLOUT. Without it the same -1 would count as
  // fatal.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
  ssize_t n;
  do {
    n = ::recv(fd, data, static_cast<std::size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    BIO_set_retry_read(bio);
  // recv returning 0 leaves errno alone, so the end of the stream is remembered here; bioCtrl
  // reports it for BIO_CTRL_EOF, which ioResult asks through BIO_eof.
  if (n == 0)
    BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

long bioCtrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    // OpenSSL flushes after its handshake messages and takes a result of 0 as failure, so this
    // must answer 1 although nothing is buffered.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
      return 0;
  }
}

int bioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO whose init flag is not set.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socketMethod() {
  // Made once and kept for the life of the process.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "halvane socket");
    if (m) {
      BIO_meth_set_write(m, bioWrite);
      BIO_meth_set_read(m, bioRead);
      BIO_meth_set_ctrl(m, bioCtrl);
      BIO_meth_set_create(m, bioCreate);
    }
    return m;
  }();
  return method;
}

// Empties this thread's OpenSSL error queue, oldest entry first. A second call for the same
// failure would return nothing.
std::string errorQueueText() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty())
      text += "; ";
    text += buf;
  }
  return text;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// What the verification callback learns during the handshake.
struct VerifyState {
  X509* leaf = nullptr;
  int errorDepth = -1;
  ~VerifyState() { X509_free(leaf); }
};

// Records the peer's certificate and where verification failed; the verdict is OpenSSL's,
// unchanged.
int verifyCallback(int preverifyOk, X509_STORE_CTX* store) {
  // The callback gets no user pointer, so the state is reached through the session, whose app data
  // points at the VerifyState on handshake()'s stack.
  SSL* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = ssl ? static_cast<VerifyState*>(SSL_get_app_data(ssl)) : nullptr;
  if (state) {
    if (!state->leaf) {
      // get0 only lends the certificate, so a reference is taken to keep it readable after the
      // verification context is gone; ~VerifyState drops it.
      if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
        X509_up_ref(leaf);
        state->leaf = leaf;
      }
    }
    // Keeps the depth of the first failure. Depth 0 is the peer's own certificate and 1 its
    // issuer, so an expired issuer ends up as Untrusted, not Expired.
    if (!preverifyOk && state->errorDepth < 0) {
      state->errorDepth = X509_STORE_CTX_get_error_depth(store);
    }
  }
  return preverifyOk;
}

void readCommonName(X509* cert, TlsError* error) {
  if (!cert)
    return;
  X509_NAME* subject = X509_get_subject_name(cert);
  int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (index < 0)
    return;
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
  ASN1_STRING* data = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
  if (!data)
    return;
  error->leafHasCommonName = true;
  // Copied by stored length, so a name holding a NUL byte is kept whole instead of being cut
  // there.
  error->leafCommonName.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                               static_cast<std::size_t>(ASN1_STRING_length(data)));
}

// The system's roots plus the certificates of `path` (none when it is empty).
X509_STORE* makeTrustedRoots(const std::string& path) {
  X509_STORE* store = X509_STORE_new();
  if (!store)
    return nullptr;
  X509_STORE_set_default_paths(store);
  if (!path.empty() && X509_STORE_load_file(store, path.c_str()) != 1) {
    // Going on is safe: without the extra root the chain simply does not verify.
    std::fprintf(stderr, "ERROR: Could not load the CA file %s: %s\n", path.c_str(),
                 errorQueueText().c_str());
  }
  ERR_clear_error();
  return store;
}

// The trusted roots: the system's plus the file of $HALVANE_CA_FILE, shared by the
// contexts (OpenSSL counts the store's references and locks it). A new reference or null.
X509_STORE* trustedRoots() {
  const char* caFile = std::getenv("HALVANE_CA_FILE");
  return platform::tls::sharedRootStore(caFile ? caFile : "", makeTrustedRoots);
}

void fail(TlsError* error, TlsFailure kind, std::string detail) {
  if (!error)
    return;
  error->kind = kind;
  error->detail = std::move(detail);
}

}  // namespace

// Takes the socket by value, so each failing return also closes it. ctx and ssl are raw pointers:
// every failure path after their creation must free them.
std::unique_ptr<TlsSocket> TlsSocket::handshake(Socket socket,
                                                const std::string& host,
                                                const TlsOptions& options,
                                                TlsError* error) {
  if (error)
    *error = TlsError{};
  ERR_clear_error();
  if (!socket.valid() || host.empty() || !socketMethod()) {
    fail(error, TlsFailure::Setup, "no socket, host or BIO method");
    return nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    fail(error, TlsFailure::Setup, errorQueueText());
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Partial writes let SSL_write report what has gone out so far, which writeAll() adds to its
  // position. The second mode allows a retried write to come from a different address, as long as
  // it offers the same bytes.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  X509_STORE* roots = trustedRoots();
  if (!roots) {
    fail(error, TlsFailure::Setup, errorQueueText());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_cert_store(ctx, roots);  // takes the reference
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyCallback);
  if (options.verifyDepth >= 0)
    SSL_CTX_set_verify_depth(ctx, options.verifyDepth);

  SSL* ssl = SSL_new(ctx);
  BIO* bio = ssl ? BIO_new(socketMethod()) : nullptr;
  if (!bio) {
    fail(error, TlsFailure::Setup, errorQueueText());
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket.fd())));
  // One BIO serves both directions; SSL_set_bio then takes a single reference, which SSL_free
  // releases.
  SSL_set_bio(ssl, bio, bio);

  // An address is matched against the certificate's IP entries and sends no SNI; a name gets SNI
  // and a name check. Both are set before SSL_connect, so a mismatch fails the verification
  // itself.
  bool named = isIpLiteral(host)
                   ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                   : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                         SSL_set1_host(ssl, host.c_str()) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (!named) {
    fail(error, TlsFailure::Setup, "host name not accepted: " + errorQueueText());
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return nullptr;
  }

  VerifyState state;
  SSL_set_app_data(ssl, &state);
  auto deadline = Clock::now() + options.handshakeTimeout;
  TlsFailure failure = TlsFailure::None;
  std::string detail;
  for (;;) {
    // SSL_get_error looks at the error queue as well as at rc, so a stale entry could turn a plain
    // want-read into a failure.
    ERR_clear_error();
    int rc = SSL_connect(ssl);
    if (rc == 1)
      break;
    int err = SSL_get_error(ssl, rc);
    short want = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (want == 0) {
      failure = TlsFailure::Handshake;
      detail = errorQueueText();
      break;
    }
    // The deadline covers the whole handshake: of 15000 ms, a first wait of 4000 leaves 11000 for
    // the next. The check for zero or less comes before wait(), where a negative timeout would
    // mean for ever.
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0 || socket.wait(want, left) <= 0) {
      const bool stopped = socket.interrupted();
      failure = stopped ? TlsFailure::Interrupted : TlsFailure::Timeout;
      detail = stopped ? "TLS handshake stopped" : "TLS handshake timed out";
      break;
    }
  }
  // state dies with this call while the session may live on, so the pointer to it is removed.
  SSL_set_app_data(ssl, nullptr);

  long verifyResult = SSL_get_verify_result(ssl);
  if (failure == TlsFailure::None &&
      (verifyResult != X509_V_OK || SSL_get0_peer_certificate(ssl) == nullptr)) {
    failure = TlsFailure::Untrusted;  // never reached with SSL_VERIFY_PEER; kept as a guard
  }
  if (failure != TlsFailure::None) {
    // The certificate's verdict replaces the general kind from the loop. An expired leaf first
    // makes SSL_connect fail as Handshake, then becomes Expired here; a version mismatch leaves
    // X509_V_OK and stays Handshake.
    if (verifyResult != X509_V_OK) {
      if (verifyResult == X509_V_ERR_HOSTNAME_MISMATCH ||
          verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        failure = TlsFailure::HostMismatch;
      } else if (verifyResult == X509_V_ERR_CERT_HAS_EXPIRED && state.errorDepth == 0) {
        failure = TlsFailure::Expired;
      } else {
        failure = TlsFailure::Untrusted;
      }
      if (!detail.empty())
        detail += "; ";
      detail += X509_verify_cert_error_string(verifyResult);
    }
    if (error) {
      fail(error, failure, detail);
      error->verifyResult = verifyResult;
      readCommonName(state.leaf, error);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return std::unique_ptr<TlsSocket>(new TlsSocket(std::move(socket), ctx, ssl));
}

TlsSocket::TlsSocket(Socket socket, SSL_CTX* ctx, SSL* ssl)
    : socket_(std::move(socket)), ctx_(ctx), ssl_(ssl) {}

TlsSocket::~TlsSocket() {
  close();
}

// Must directly follow the SSL call under the same lock, because it reads errno and the thread's
// error queue.
TlsSocket::Io TlsSocket::ioResult(int rc) {
  int err = SSL_get_error(ssl_, rc);
  switch (err) {
    case SSL_ERROR_NONE:
      return {Status::Ok, static_cast<std::size_t>(rc)};
    case SSL_ERROR_WANT_READ:
      return {Status::WouldBlock, 0, POLLIN};
    case SSL_ERROR_WANT_WRITE:
      return {Status::WouldBlock, 0, POLLOUT};
    case SSL_ERROR_ZERO_RETURN:
      return {Status::Closed, 0};
    case SSL_ERROR_SYSCALL: {
      failed_ = true;
      // The callers zero errno first, so 0 here means that no system call failed and the peer just
      // ended the stream.
      bool eof = errno == 0 || BIO_eof(SSL_get_rbio(ssl_));
      ERR_clear_error();
      return {eof ? Status::Closed : Status::Error, 0};
    }
    default: {
      failed_ = true;
      // A peer that drops the link without a close alert can also show up as this library error.
      // It is read before the queue is cleared, and counts as Closed.
      unsigned long e = ERR_peek_last_error();
      ERR_clear_error();
      bool eof =
          ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
      return {eof ? Status::Closed : Status::Error, 0};
    }
  }
}

TlsSocket::Io TlsSocket::readSome(void* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ssl_ || failed_)
    return {Status::Error, 0};
  if (size == 0)
    return {Status::Ok, 0};
  ERR_clear_error();
  errno = 0;
  // SSL_read takes an int, so larger requests are cut to 2147483647 bytes and bytes tells the
  // caller how much arrived.
  int n = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
  return ioResult(SSL_read(ssl_, data, n));
}

TlsSocket::Io TlsSocket::writeSome(const void* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ssl_ || failed_)
    return {Status::Error, 0};
  // OpenSSL leaves the result of writing zero bytes undefined, so that case never reaches it.
  if (size == 0)
    return {Status::Ok, 0};
  ERR_clear_error();
  errno = 0;
  int n = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
  return ioResult(SSL_write(ssl_, data, n));
}

bool TlsSocket::hasPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ssl_ && SSL_has_pending(ssl_) == 1;
}

TlsSocket::Io TlsSocket::read(void* data, std::size_t size, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    Io r = readSome(data, size);
    if (r.status != Status::WouldBlock)
      return r;
    // Checked after the attempt, so even a zero timeout returns data that is ready.
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0)
      return {Status::WouldBlock, 0};
    // Waits for what OpenSSL asked for, since a TLS read may need to write first. The mutex is
    // free meanwhile, so a writer can proceed.
    int w = wait(r.want, left);
    if (w == 0)
      return {Status::WouldBlock, 0};
    if (w < 0)
      return {Status::Error, 0};
  }
}

// On false a part of the data may already be sent, so the caller cannot simply send it all again.
bool TlsSocket::writeAll(const void* data, std::size_t size, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    Io r = writeSome(p, size);
    if (r.status == Status::Ok) {
      p += r.bytes;
      size -= r.bytes;
      continue;
    }
    // After WouldBlock p and size stay as they were, so the next round repeats the same write, as
    // OpenSSL requires.
    if (r.status != Status::WouldBlock)
      return false;
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0 || wait(r.want, left) <= 0)
      return false;
  }
  return true;
}

int TlsSocket::wait(short events, Millis timeout) const {
  return socket_.wait(events, timeout);
}

bool TlsSocket::setNoDelay() {
  return socket_.setNoDelay();
}

void TlsSocket::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the socket is shut, so that a woken reader finds it and returns Error.
    failed_ = true;  // the link is gone: no close alert later
  }
  socket_.shutdown();
}

void TlsSocket::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null ssl_ marks the closed state: a repeated close() or the destructor skips this block.
  if (ssl_) {
    if (!failed_ && SSL_is_init_finished(ssl_)) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // one non-blocking attempt; the peer's answer is not awaited
    }
    SSL_free(ssl_);
    ssl_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    ERR_clear_error();
  }
  // Comes last because the close alert still needs the descriptor.
  socket_.close();
}

bool TlsSocket::isClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ssl_ == nullptr;
}

}  // namespace net
