// The single-purpose calls of the JSON API manager.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {

namespace {

// Fetches a sign-on token, the latest version text and the external address, each with a GET
// request. The token call passes its handler on to makeServiceCall; the other two build their
// request with getRequest and read the answer through textObject, which turns a JSON object into a
// map. The version lookup is asynchronous and reports every failure as an empty text, while the
// address lookup blocks its caller and reports failure as nullopt.
constexpr std::chrono::seconds kVersionTimeout{5};

// A JSON object whose values are all texts, as the version and address answers are.
std::optional<std::map<std::string, std::string>> textObject(const nlohmann::json& value) {
  if (!value.is_object())
    return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // One value of another type rejects the whole object: {"versionNumber":"7.7.1","n":5} gives
    // nullopt, not a map with one entry. An empty object gives an empty map.
    if (!it.value().is_string())
      return std::nullopt;
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

platform::http::Request getRequest(const std::string& url, std::chrono::milliseconds timeout) {
  platform::http::Request request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  for (const auto& [name, value] : HLVURL::requestHeaders())
    request.headers.emplace_back(name, value);
  return request;
}

}  // namespace

void HLVJSPManager::getSSOToken(const std::optional<std::string>& email,
                                const std::optional<std::string>& id,
                                const std::optional<std::string>& os,
                                const std::optional<std::string>& device_name,
                                HLVGenericHandler handler) {
  // An absent value is refused before anything is sent, and the handler runs before this method
  // returns. A text that is present but empty passes.
  if (!email || !id || !os || !device_name) {
    if (handler)
      handler(false, std::nullopt, HLVErrorList{{std::string("Unable to form the request.")}});
    return;
  }
  const std::string query =
      "?" + form::encodeItems(
                {{"email", *email}, {"id", *id}, {"os", *os}, {"device_name", *device_name}});
  makeServiceCall<std::string, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::getSSOToken, query, HLVNilValue, std::nullopt,
      HLVHTTPMethod::get, false, false, HLVNilValue, nullptr, nullptr, std::move(handler));
}

void HLVJSPManager::getLatestVersion(std::function<void(const std::string&)> with) {
  // The first of the answer and the 5-second timer wins; the other finds the call spent.
  struct Pending {
    std::atomic<bool> done{false};
    std::function<void(const std::string&)> with;
    std::mutex mutex;
    platform::dispatch::Clock::TimerId timer = 0;
    // The atomic exchange picks one winner: the first caller sees false and goes on, a later one
    // sees true and leaves. Clearing the callback frees what it captured even while the timer or
    // the request still holds Pending.
    bool finish(const std::string& version) {
      if (done.exchange(true))
        return false;
      if (with)
        with(version);
      with = nullptr;
      return true;
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->with = std::move(with);

  const std::string url =
      HLVApiUrl::versionBaseUrl() + std::string(rawValue(APIEndPoints::JSP::getLatestVersionNew));
  if (!HLVWebservice::isValidURL(url)) {
    pending->finish("");
    return;
  }
  platform::dispatch::Clock& clock = platform::dispatch::Clock::shared();
  {
    // The timer is set before the request starts, so an answer finds its id already stored. The
    // mutex guards that id between this thread and the one completing the request.
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->timer = clock.schedule(
        std::chrono::duration_cast<platform::dispatch::Clock::Duration>(kVersionTimeout), false,
        [pending] {
          if (pending->finish(""))
            debugPrint("Halvane Latest version error: The request timed out.");
        });
  }
  platform::http::Client::shared().performAsync(
      getRequest(url, std::chrono::duration_cast<std::chrono::milliseconds>(kVersionTimeout)),
      [pending](platform::http::Response r) {
        {
          std::lock_guard<std::mutex> lock(pending->mutex);
          platform::dispatch::Clock::shared().cancel(pending->timer);
        }
        if (!r.ok) {
          debugPrint({"Halvane Latest version error: ", r.error}, "");
          pending->finish("");
          return;
        }
        auto parsed = json::parse(r.body, json::TopLevel::Any);
        if (!parsed.value) {
          // An undecodable answer arriving after the timeout is not logged, because the caller
          // already has its result.
          if (!pending->done.load())
            print("Error in decoding the data: " + parsed.error);
          pending->finish("");
          return;
        }
        // Arrays and bare texts parse, since any top-level value is accepted, and are turned away
        // here without a log line.
        auto texts = textObject(*parsed.value);
        if (!texts) {
          pending->finish("");
          return;
        }
        const auto it = texts->find("versionNumber");
        pending->finish(it == texts->end() ? std::string() : it->second);
      });
}

std::optional<std::string> HLVJSPManager::getExternalIp(
    std::shared_ptr<platform::http::Cancellation> cancellation) {
  const std::string url =
      HLVApiUrl::jspBaseUrl() + std::string(rawValue(APIEndPoints::JSP::getExternalIp));
  if (!HLVWebservice::isValidURL(url))
    return std::nullopt;
  auto request =
      getRequest(url, std::chrono::duration_cast<std::chrono::milliseconds>(serverTimeOut));
  request.cancellation = std::move(cancellation);
  // An empty result means there was no response at all, as on a completion thread, and is not
  // logged; a transport failure comes back as a response with ok unset.
  auto r = HLVWebservice::synchronousDataTask(request);
  if (!r)
    return std::nullopt;
  if (!r->ok) {
    print("Halvane Get latest IP failed: " + r->error);
    return std::nullopt;
  }
  auto parsed = json::parse(r->body, json::TopLevel::Any);
  if (!parsed.value) {
    print("Error in decoding the data(Get Latest IP): " + parsed.error);
    return std::nullopt;
  }
  auto texts = textObject(*parsed.value);
  if (!texts)
    return std::nullopt;
  const auto it = texts->find("remoteIp");
  if (it == texts->end())
    return std::nullopt;
  return it->second;
}

}  // namespace viewer
