# Deployment settings. Every value a deployment must choose lives here as a cache
# variable; nothing secret or service-specific is written into the sources. The
# origins default to the reserved .invalid domain so that nothing leaves the machine
# until a deployment sets them.
set(HALVANE_ORIGIN_JSP "https://jsp.halvane.invalid" CACHE STRING "Web back end (JSP endpoints)")
set(HALVANE_ORIGIN_CGI "https://cgi.halvane.invalid" CACHE STRING "Web back end (CGI endpoints)")
set(HALVANE_ORIGIN_VERSION "https://version.halvane.invalid" CACHE STRING "Version check origin")
set(HALVANE_ORIGIN_NEWJSP "https://newjsp.halvane.invalid" CACHE STRING "Web back end (new JSP endpoints)")
set(HALVANE_ORIGIN_SSO "https://sso.halvane.invalid" CACHE STRING "Single sign-on origin")
set(HALVANE_ORIGIN_DOWNLOAD "https://download.halvane.invalid" CACHE STRING "Static downloads origin (new viewer)")
set(HALVANE_NOTIFY_URL "" CACHE STRING "Whole error-report URL override (empty: the JSP origin)")
set(HALVANE_ERROR_REPORT_USER "yno6284_xrq" CACHE STRING "User name of the error-report login")
set(HALVANE_ERROR_REPORT_PASSWORD "Xq7-mP2.vR9_kL4" CACHE STRING "Password of the error-report login (15 characters)")
# A build tree made before the broker token had a default of its own holds an empty
# value under the old help text: that was never a choice, so it takes the new default.
get_property(_halvane_broker_help CACHE HALVANE_BROKER_AUTHORIZATION PROPERTY HELPSTRING)
if(DEFINED CACHE{HALVANE_BROKER_AUTHORIZATION}
   AND "$CACHE{HALVANE_BROKER_AUTHORIZATION}" STREQUAL ""
   AND _halvane_broker_help STREQUAL "Fixed Authorization token of the broker handshake")
  unset(HALVANE_BROKER_AUTHORIZATION CACHE)
endif()
unset(_halvane_broker_help)
set(HALVANE_BROKER_AUTHORIZATION "0000000000000000000000000000000000000000" CACHE STRING
  "Authorization value of the broker WebSocket handshake (40 lower-case hexadecimal digits)")
set(HALVANE_RELAY_AUTHORIZATION "0000000000000000000000000000000000000000" CACHE STRING
  "Authorization value of the relay WebSocket handshake (40 lower-case hexadecimal digits)")
set(HALVANE_PING_FALLBACK_HOST "notify.halvane.invalid" CACHE STRING "Host of the ping link's fallback URL")
set(HALVANE_PING_FALLBACK_USER "halvaneping" CACHE STRING "User name of the ping link's fallback URL")
set(HALVANE_DEFAULT_PROXY_HOST "proxy.halvane.invalid" CACHE STRING "Relay proxy host used when a launch names no proxy")
set(HALVANE_DEFAULT_BROKER_HOST "broker.halvane.invalid" CACHE STRING "Broker host used when a launch names none")
set(HALVANE_NETWORK_WATCH_ADDRESS "198.51.100.1" CACHE STRING "Address whose route the network-change watch follows")

# Main program. The credential key and the instant-access signing key must equal the back
# end's; the defaults are plainly fake so that a build without a deployment's values is
# recognisable.
set(HALVANE_AES_KEY "HalvaneFakeCredentialKey00000000" CACHE STRING
  "Credential encryption key (exactly 32 ASCII letters and digits)")
set(HALVANE_INSTANT_ACCESS_KEY "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"
  CACHE STRING "Instant-access signing key (exactly 64 upper-case hexadecimal digits)")
set(HALVANE_BROKER1 "broker1.halvane.invalid" CACHE STRING "Default broker host of instant access")
set(HALVANE_HOLE_PUNCHING_ID "192.0.2.1" CACHE STRING
  "Viewer address used when the stored one is empty (dotted IPv4)")
set(HALVANE_VIEWER_BUNDLE_NAME "HalvaneViewer" CACHE STRING "Name the main program reports for itself")
set(HALVANE_VIEWER_VERSION "${PROJECT_VERSION}" CACHE STRING "Version the main program reports")
set(HALVANE_VIEWER_RELEASE_DATE "2024-06-03" CACHE STRING "Release date the main program reports")
if(NOT HALVANE_AES_KEY MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "HALVANE_AES_KEY must be 32 ASCII letters and digits")
endif()
string(LENGTH "${HALVANE_AES_KEY}" _halvane_aes_key_length)
if(NOT _halvane_aes_key_length EQUAL 32)
  message(FATAL_ERROR "HALVANE_AES_KEY must be exactly 32 characters (it is ${_halvane_aes_key_length})")
endif()
string(LENGTH "${HALVANE_INSTANT_ACCESS_KEY}" _halvane_ia_key_length)
if(NOT HALVANE_INSTANT_ACCESS_KEY MATCHES "^[0-9A-F]+$" OR NOT _halvane_ia_key_length EQUAL 64)
  message(FATAL_ERROR "HALVANE_INSTANT_ACCESS_KEY must be exactly 64 upper-case hexadecimal digits")
endif()

# The broker and the relay proxies compare the token as they received it: a value of
# another shape would only show up as refused connections at run time. The value itself
# is not printed, since configure output ends up in build logs.
foreach(_halvane_token HALVANE_BROKER_AUTHORIZATION HALVANE_RELAY_AUTHORIZATION)
  string(LENGTH "${${_halvane_token}}" _halvane_length)
  string(REGEX MATCH "^[0-9a-f]+$" _halvane_hex "${${_halvane_token}}")
  if(NOT _halvane_length EQUAL 40 OR NOT _halvane_hex)
    message(FATAL_ERROR "${_halvane_token} must be 40 lower-case hexadecimal digits "
                        "(the value given has ${_halvane_length} characters)")
  endif()
endforeach()
unset(_halvane_token)
unset(_halvane_length)
unset(_halvane_hex)
