#pragma once
// What of the host's system information the health page may get, and the script call that
// hands it over: the text as a JSON string argument (ASCII only), never as script.
#include <optional>
#include <string>

namespace session {

// The host's text when it is a JSON object; nullopt for anything else.
std::optional<std::string> healthTextForPage(const std::string& hostText);
// "if (typeof f === 'function') f(<text as a JSON string>);" for one of the page's functions.
std::string healthScriptCall(const std::string& function, const std::string& text);

}  // namespace session
