// Any answer body through the three envelopes and the two readers: nothing may crash,
// and an envelope that reads writes back to the same envelope.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVResponse.h"

namespace {

// Sample record for the decoders, with one optional field of each kind: text, integer, flag and
// list. It is read bare, as an envelope's message and as an element of a list.
struct Group {
  std::optional<std::string> name;
  std::optional<std::int64_t> team_user;
  std::optional<bool> is_admin;
  std::optional<std::vector<std::string>> list;

  static const viewer::record::FieldTable<Group>& fields() {
    // Built on the first call and never deleted, so the returned reference stays valid until the
    // process ends.
    static const auto* table = [] {
      auto* t = new viewer::record::FieldTable<Group>();
      t->add("name", &Group::name)
          .add("team_user", &Group::team_user)
          .add("is_admin", &Group::is_admin)
          .add("list", &Group::list);
      return t;
    }();
    return *table;
  }
  bool operator==(const Group&) const = default;
};

// An input that did not decode passes. Otherwise the value must survive encode and decode; values
// are compared, not text, so the input's own spacing doesn't matter. HLVCoder does both steps even
// for values that HLVStringCoder read.
template <class R>
void roundTrip(const std::optional<R>& r) {
  if (!r)
    return;
  const auto text = viewer::HLVCoder().encode(*r);
  if (!text)
    std::abort();  // everything read was valid UTF-8
  const auto back = viewer::HLVCoder().decode<R>(*text);
  if (!back || !(*back == *r))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024 * 1024)
    return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  using namespace viewer;
  roundTrip(HLVStringCoder().decodeJSPResponse(bytes));
  roundTrip(HLVCoder().decode<HLVJSONReponse<std::vector<Group>>>(bytes));
  roundTrip(HLVCoder().decode<HLVJSONReponse<Group>>(bytes));
  roundTrip(HLVCoder().decode<HLVJSONReponse<std::string>>(bytes));
  roundTrip(HLVStringCoder().decode<Group>(bytes));
  // No round trip here: the results are dropped, and only a crash would count.
  if (auto parsed = json::parse(bytes, json::TopLevel::Any); parsed.value) {
    if (auto generic = HLVJSONGenericResponse::fromJson(*parsed.value)) {
      (void)accepted(*generic);
      (void)firstErrorText(*generic);
    }
  }
  return 0;
}
