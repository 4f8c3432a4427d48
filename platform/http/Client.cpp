#include "platform/http/Client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/tls/RootStores.h"

namespace platform::http {

namespace {

// Answers larger than this are refused: they come from outside and are held in memory.
constexpr std::size_t kMaxResponseBytes = 64 * 1024 * 1024;
constexpr long kMaxRedirects = 5;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoreCase(const std::string& a, const char* b) {
  std::size_t n = std::char_traits<char>::length(b);
  if (a.size() != n)
    return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// A header line must stay one line: a break or NUL would let a value start a new header.
bool safeHeaderText(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

struct Transfer {
  Request request;
  std::function<void(Response)> done;
  Response response;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string extraCaFile;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  bool tooLarge = false;

  Transfer(Request r, std::function<void(Response)> d)
      : request(std::move(r)), done(std::move(d)) {}
  ~Transfer() {
    if (easy)
      curl_easy_cleanup(easy);
    if (headerList)
      curl_slist_free_all(headerList);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->response.body.size() + n > kMaxResponseBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: the headers of an interim or redirect answer are dropped.
    t->response.headers.clear();
  } else if (!line.empty()) {
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t v = line.find_first_not_of(" \t", colon + 1);
      t->response.headers.emplace_back(line.substr(0, colon),
                                       v == std::string::npos ? "" : line.substr(v));
    }
  }
  return n;
}

// The system's trusted roots plus the certificates of `path`: the extra CA is trusted in
// addition to, never instead of, the system's. Null when the file cannot be read or holds
// no certificate.
X509_STORE* makeRootsWithExtraCa(const std::string& path) {
  X509_STORE* store = nullptr;
  if (BIO* bio = BIO_new_file(path.c_str(), "r")) {
    store = X509_STORE_new();
    int read = 0;
    if (store && X509_STORE_set_default_paths(store) == 1) {
      while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
        ++read;
      }
    }
    BIO_free(bio);
    if (read == 0) {
      X509_STORE_free(store);
      store = nullptr;
    }
  }
  ERR_clear_error();  // the loop ends on a "no start line" error
  return store;
}

// Those roots, made once per file and shared by the connections: a new reference or null.
X509_STORE* rootsWithExtraCa(const std::string& path) {
  return platform::tls::sharedRootStore(path, makeRootsWithExtraCa);
}

// Gives the connection the roots of rootsWithExtraCa.
CURLcode useRootsWithExtraCa(CURL*, void* sslCtx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  X509_STORE* store = rootsWithExtraCa(t->extraCaFile);
  if (!store)
    return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslCtx), store);  // takes the reference
  return CURLE_OK;
}

#define SET(option, value)                                                       \
  do {                                                                           \
    CURLcode rc_ = curl_easy_setopt(t.easy, option, value);                      \
    if (rc_ != CURLE_OK) {                                                       \
      t.response.error = std::string("curl option: ") + curl_easy_strerror(rc_); \
      return false;                                                              \
    }                                                                            \
  } while (0)

// Prepares the easy handle; false (with response.error set) when the request can't be sent.
bool setUp(Transfer& t) {
  const Request& r = t.request;
  for (const auto& [name, value] : r.headers) {
    if (name.empty() || !safeHeaderText(name) || !safeHeaderText(value) ||
        name.find(':') != std::string::npos) {
      t.response.error = "invalid header";
      return false;
    }
  }
  if (r.method.empty() || !safeHeaderText(r.method) || r.method.find(' ') != std::string::npos) {
    t.response.error = "invalid method";
    return false;
  }
  t.easy = curl_easy_init();
  if (!t.easy) {
    t.response.error = "curl_easy_init failed";
    return false;
  }
  SET(CURLOPT_URL, r.url.c_str());
  SET(CURLOPT_NOSIGNAL, 1L);
  SET(CURLOPT_ERRORBUFFER, t.errorBuffer);
  // Only TLS: nothing this program sends is meant to travel in clear.
  SET(CURLOPT_PROTOCOLS_STR, "https");
  SET(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  SET(CURLOPT_FOLLOWLOCATION, 1L);
  SET(CURLOPT_MAXREDIRS, kMaxRedirects);
  SET(CURLOPT_SSL_VERIFYPEER, 1L);
  SET(CURLOPT_SSL_VERIFYHOST, 2L);
  SET(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // HTTP/1.1 keeps header names as the caller wrote them (HTTP/2 lower-cases them).
  SET(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  SET(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, r.timeout.count())));
  SET(CURLOPT_WRITEFUNCTION, onBody);
  SET(CURLOPT_WRITEDATA, &t);
  SET(CURLOPT_HEADERFUNCTION, onHeader);
  SET(CURLOPT_HEADERDATA, &t);

  if (const char* ca = std::getenv("HALVANE_CA_FILE"); ca && *ca) {
    t.extraCaFile = ca;
    // curl loads no roots of its own: the context gets the shared store, system's and
    // extra CA's together.
    SET(CURLOPT_CAINFO, nullptr);
    SET(CURLOPT_CAPATH, nullptr);
    SET(CURLOPT_SSL_CTX_FUNCTION, useRootsWithExtraCa);
    SET(CURLOPT_SSL_CTX_DATA, &t);
    // curl's own cache must not hand this store to later requests made without the file.
    SET(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }

  if (r.method == "GET" && !r.hasBody) {
    SET(CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD" && !r.hasBody) {
    SET(CURLOPT_NOBODY, 1L);
  } else {
    if (r.method == "POST") {
      SET(CURLOPT_POST, 1L);
    } else {
      SET(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.hasBody || r.method == "POST") {
      const std::string& body = r.hasBody ? r.body : std::string();
      SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      SET(CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
  }

  auto append = [&t](const std::string& line) {
    curl_slist* next = curl_slist_append(t.headerList, line.c_str());
    if (!next)
      return false;
    t.headerList = next;
    return true;
  };
  bool callerContentType = false;
  bool callerExpect = false;
  for (const auto& [name, value] : r.headers) {
    callerContentType = callerContentType || equalsIgnoreCase(name, "Content-Type");
    callerExpect = callerExpect || equalsIgnoreCase(name, "Expect");
    // "Name;" is curl's way to send a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      t.response.error = "out of memory";
      return false;
    }
  }
  // "Name:" with nothing after it removes a header curl would add on its own.
  if ((!callerContentType && !append("Content-Type:")) || (!callerExpect && !append("Expect:"))) {
    t.response.error = "out of memory";
    return false;
  }
  SET(CURLOPT_HTTPHEADER, t.headerList);
  return true;
}

#undef SET

void finish(Transfer& t, CURLcode rc) {
  if (rc == CURLE_OK) {
    t.response.ok = true;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.response.status);
    t.response.error.clear();
    return;
  }
  t.response.ok = false;
  t.response.status = 0;
  t.response.body.clear();
  t.response.headers.clear();
  if (t.tooLarge) {
    t.response.error = "response too large";
  } else if (t.errorBuffer[0]) {
    t.response.error = t.errorBuffer;
  } else {
    t.response.error = curl_easy_strerror(rc);
  }
}

class CurlClient : public Client {
 public:
  CurlClient() {
    globalInit();
    multi_ = curl_multi_init();
    worker_ = std::thread([this] { run(); });
    workerId_ = worker_.get_id();
  }

  ~CurlClient() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    worker_.join();
    curl_multi_cleanup(multi_);
  }

  Response perform(const Request& request) override {
    if (std::this_thread::get_id() == workerId_) {
      // Called from a completion callback: the worker can't wait for itself.
      Transfer t(request, nullptr);
      if (!setUp(t))
        return t.response;
      finish(t, curl_easy_perform(t.easy));
      return t.response;
    }
    std::promise<Response> promise;
    std::future<Response> answer = promise.get_future();
    performAsync(request, [&promise](Response r) { promise.set_value(std::move(r)); });
    return answer.get();
  }

  void performAsync(const Request& request, std::function<void(Response)> done) override {
    auto t = std::make_unique<Transfer>(request, std::move(done));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) {
        // Cleared when the transfer is delivered, which the worker always does before it
        // ends, so the waker never outlives the multi handle.
        if (request.cancellation)
          request.cancellation->setWaker([multi = multi_] { curl_multi_wakeup(multi); });
        incoming_.push_back(std::move(t));
      }
    }
    if (t) {
      t->response.error = "client stopped";
      deliver(std::move(t));
      return;
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void deliver(std::unique_ptr<Transfer> t) {
    if (t->request.cancellation)
      t->request.cancellation->setWaker(nullptr);
    if (t->done)
      t->done(std::move(t->response));
  }

  void run() {
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        fresh.swap(incoming_);
        stopping = stopping_;
      }
      for (auto& t : fresh) {
        if (!setUp(*t) || curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
          if (t->response.error.empty())
            t->response.error = "curl_multi_add_handle failed";
          deliver(std::move(t));
          continue;
        }
        CURL* easy = t->easy;
        active.emplace(easy, std::move(t));
      }
      if (stopping) {
        for (auto& [easy, t] : active) {
          curl_multi_remove_handle(multi_, easy);
          t->response = Response{};
          t->response.error = "client stopped";
          deliver(std::move(t));
        }
        return;
      }
      for (auto it = active.begin(); it != active.end();) {
        const auto& cancellation = it->second->request.cancellation;
        if (!cancellation || !cancellation->cancelled()) {
          ++it;
          continue;
        }
        std::unique_ptr<Transfer> t = std::move(it->second);
        curl_multi_remove_handle(multi_, it->first);
        it = active.erase(it);
        t->response = Response{};
        t->response.error = "cancelled";
        deliver(std::move(t));
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE)
          continue;
        CURL* easy = msg->easy_handle;
        CURLcode rc = msg->data.result;
        auto it = active.find(easy);
        if (it == active.end())
          continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi_, easy);
        finish(*t, rc);
        deliver(std::move(t));
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  bool stopping_ = false;
  std::thread worker_;
  std::thread::id workerId_;
};

std::mutex& clientMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Client>& clientSlot() {
  // The TLS library is set up before the slot exists, so that its own clean-up at exit runs
  // after the slot's client is gone: a worker thread that ends after that clean-up leaves
  // its thread's TLS state behind.
  static std::shared_ptr<Client> slot = (globalInit(), std::shared_ptr<Client>());
  return slot;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

void Cancellation::cancel() {
  // The waker runs under the lock, so the transport cannot clear it and go away meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  if (waker_)
    waker_();
}

bool Cancellation::cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void Cancellation::setWaker(std::function<void()> waker) {
  std::lock_guard<std::mutex> lock(mutex_);
  waker_ = std::move(waker);
}

Client& Client::shared() {
  std::lock_guard<std::mutex> lock(clientMutex());
  auto& slot = clientSlot();
  if (!slot)
    slot = makeCurlClient();
  return *slot;
}

void Client::setShared(std::shared_ptr<Client> client) {
  std::shared_ptr<Client> previous;
  {
    std::lock_guard<std::mutex> lock(clientMutex());
    previous = std::exchange(clientSlot(), std::move(client));
  }
  // The previous client (and its worker) goes away outside the lock.
}

std::shared_ptr<Client> makeCurlClient() {
  return std::make_shared<CurlClient>();
}

std::string percentEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool percentDecode(const std::string& in, std::string& out) {
  std::string result;
  result.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      result.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size())
      return false;
    int hi = hexValue(in[i + 1]);
    int lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0)
      return false;
    result.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  out = std::move(result);
  return true;
}

std::string redactQuery(const std::string& url) {
  std::size_t q = url.find('?');
  if (q == std::string::npos)
    return url;
  return url.substr(0, q) + "?<redacted>";
}

}  // namespace platform::http
