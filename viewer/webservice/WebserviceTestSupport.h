#pragma once
// Shared by the web-service tests: small records and python3 oracles that read what we
// send (urllib.parse for forms and queries, email for multipart bodies).
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TestSupport.h"
#include "viewer/core/HLVRecord.h"

namespace viewer::test {

// A request record with the kinds the records use: texts, an integer and a list.
struct SampleRecord {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::int64_t> count = std::nullopt;
  std::optional<std::vector<std::string>> proxies = std::nullopt;
  std::optional<std::string> token = std::nullopt;

  static const record::FieldTable<SampleRecord>& fields() {
    static const auto* table = [] {
      auto* t = new record::FieldTable<SampleRecord>();
      t->add("name", &SampleRecord::name)
          .add("count", &SampleRecord::count)
          .add("proxies", &SampleRecord::proxies)
          .add("token", &SampleRecord::token);
      return t;
    }();
    return *table;
  }
  bool operator==(const SampleRecord&) const = default;
};

// A record of texts only, as the multipart bodies carry.
struct TextRecord {
  std::optional<std::string> group_name = std::nullopt;
  std::optional<std::string> proxy_topic = std::nullopt;
  std::optional<std::string> token = std::nullopt;
  std::optional<std::string> mch = std::nullopt;

  static const record::FieldTable<TextRecord>& fields() {
    static const auto* table = [] {
      auto* t = new record::FieldTable<TextRecord>();
      t->add("group_name", &TextRecord::group_name)
          .add("proxy_topic", &TextRecord::proxy_topic)
          .add("token", &TextRecord::token)
          .add("mch", &TextRecord::mch);
      return t;
    }();
    return *table;
  }
  bool operator==(const TextRecord&) const = default;
};

// Runs python3 on a script with one input file; its standard output.
inline std::string runPython(const std::string& script, const std::string& input) {
  halvane::test::TempDir dir;
  const std::string scriptPath = dir.path() + "/oracle.py";
  const std::string inputPath = dir.path() + "/input.bin";
  halvane::test::writeFile(scriptPath, script);
  halvane::test::writeFile(inputPath, input);
  const std::string command =
      std::string(halvane::test::kPython) + " '" + scriptPath + "' '" + inputPath + "'";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
      out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The pairs python's strict form reader finds in a body or query, as JSON [[k, v], ...];
// null when it refuses the text.
inline nlohmann::json parseForm(const std::string& body) {
  const std::string out = runPython(
      "import sys, json, urllib.parse\n"
      "data = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
      "try:\n"
      "    print(json.dumps(urllib.parse.parse_qsl(data, keep_blank_values=True,"
      " strict_parsing=True)))\n"
      "except ValueError:\n"
      "    print('null')\n",
      body);
  return nlohmann::json::parse(out, nullptr, false);
}

// The parts python's email package finds in a multipart body sent with this
// Content-Type, as JSON [[name, value], ...]; null when it is not a multipart body.
inline nlohmann::json parseMultipart(const std::string& contentType, const std::string& body) {
  const std::string out = runPython(
      "import sys, json, email, email.policy\n"
      "ct = sys.argv[1] and open(sys.argv[1], 'rb').read()\n"
      "head, _, data = ct.partition(b'\\n')\n"
      "msg = email.message_from_bytes(b'Content-Type: ' + head + b'\\r\\n\\r\\n' + data,"
      " policy=email.policy.HTTP)\n"
      "if not msg.is_multipart() or msg.defects:\n"
      "    print('null'); sys.exit()\n"
      "parts = []\n"
      "for p in msg.iter_parts():\n"
      "    parts.append([p.get_param('name', header='content-disposition'),"
      " p.get_payload(decode=True).decode('utf-8')])\n"
      "print(json.dumps(parts))\n",
      contentType + "\n" + body);
  return nlohmann::json::parse(out, nullptr, false);
}

}  // namespace viewer::test
