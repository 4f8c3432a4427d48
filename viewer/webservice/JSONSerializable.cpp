/*
 * Joins form fields into one multipart/form-data body, or returns nothing if a field would break
 * the framing.
 */
#include "viewer/webservice/JSONSerializable.h"

namespace viewer::multipart {

std::optional<std::string> body(const std::vector<Part>& parts, const std::string& boundary) {
  std::string out;
  for (const Part& part : parts) {
    // A line break, quote or boundary in these places could be read as framing, so one such part
    // rejects the whole body.
    if (part.value.find_first_of("\r\n") != std::string_view::npos ||
        part.value.find(boundary) != std::string_view::npos ||
        part.name.find_first_of("\r\n\"") != std::string_view::npos)
      return std::nullopt;
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: form-data; name=\"";
    out += part.name;
    out += "\"\r\n\r\n";
    out += part.value;
    out += "\r\n";
  }
  out += "--" + boundary + "--";
  return out;
}

}  // namespace viewer::multipart
