#pragma once
// TLS client over a connected TCP socket (OpenSSL). Verification is always on: TLS 1.2 or
// later, the chain checked against the system's trusted roots plus the certificate file
// named by $HALVANE_CA_FILE (added to them, never replacing them), and the host name
// checked against the certificate (subject alternative names first, no partial
// wildcards). SNI is sent for host names. No application byte is written before all of
// that has passed: the handshake returns a socket only once the peer is verified.
//
// One reader thread and one writer thread may use a socket at the same time; each OpenSSL
// call is serialised internally, and no lock is held while waiting for the network.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "net/Socket.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace net {

struct TlsOptions {
  Millis handshakeTimeout{15000};
  int verifyDepth = -1;  // OpenSSL's default when negative
};

enum class TlsFailure {
  None,
  Setup,         // context or session could not be made
  Handshake,     // protocol failure (version, cipher, peer went away, ...)
  Timeout,       // the handshake did not finish in time
  Untrusted,     // the chain does not verify (unknown issuer, self-signed, bad signature)
  Expired,       // the peer's own certificate has expired
  HostMismatch,  // the certificate does not name the host
  Interrupted,   // the socket's interrupt ended the handshake
};

struct TlsError {
  TlsFailure kind = TlsFailure::None;
  long verifyResult = 0;  // X509_V_OK or the verification error
  std::string detail;     // OpenSSL's error queue and verification text, for the log
  bool leafHasCommonName = false;
  std::string leafCommonName;  // the peer certificate's subject CN as stored (may hold NUL)
};

class TlsSocket {
 public:
  // Runs the client handshake on `socket` for `host`. Returns null and fills *error on any
  // failure; the socket is then closed.
  static std::unique_ptr<TlsSocket> handshake(Socket socket,
                                              const std::string& host,
                                              const TlsOptions& options,
                                              TlsError* error);
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  enum class Status { Ok, WouldBlock, Closed, Error };
  struct Io {
    Status status;
    std::size_t bytes;
    short want = 0;  // with WouldBlock: the poll events to wait for (POLLIN or POLLOUT)
  };

  // One non-blocking TLS read or write. Closed: the peer ended the stream.
  Io readSome(void* data, std::size_t size);
  Io writeSome(const void* data, std::size_t size);
  // Bytes already decrypted and waiting: a reader must not wait on the socket then.
  bool hasPending();

  // Blocking forms bounded by a time limit: read returns at least one byte or a status
  // other than Ok (WouldBlock means the time is up); write sends everything or fails.
  Io read(void* data, std::size_t size, Millis timeout);
  bool writeAll(const void* data, std::size_t size, Millis timeout);

  // Waits for the socket: POLLIN and/or POLLOUT, as Socket::wait.
  int wait(short events, Millis timeout) const;
  bool setNoDelay();

  // Wakes any thread waiting on the socket; later reads and writes fail. Any thread.
  void shutdown();
  // Sends the TLS close alert when the link is healthy, frees the session and closes the
  // descriptor, once. Only when no other thread uses the socket.
  void close();
  bool isClosed() const;

 private:
  TlsSocket(Socket socket, SSL_CTX* ctx, SSL* ssl);
  Io ioResult(int rc);  // maps an SSL_read/SSL_write result; called with mutex_ held

  Socket socket_;
  mutable std::mutex mutex_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool failed_ = false;  // a fatal TLS error happened: no close alert may be sent
};

}  // namespace net
