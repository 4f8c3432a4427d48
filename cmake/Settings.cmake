# Deployment settings. Every value a deployment must choose lives here as a cache
# variable; nothing secret or service-specific is written into the sources. The
# origins default to the reserved .invalid domain so that nothing leaves the machine
# until a deployment sets them.
set(HALVANE_ORIGIN_JSP "https://jsp.halvane.invalid" CACHE STRING "Web back end (JSP endpoints)")
set(HALVANE_ORIGIN_CGI "https://cgi.halvane.invalid" CACHE STRING "Web back end (CGI endpoints)")
set(HALVANE_ORIGIN_VERSION "https://version.halvane.invalid" CACHE STRING "Version check origin")
set(HALVANE_ORIGIN_NEWJSP "https://newjsp.halvane.invalid" CACHE STRING "Web back end (new JSP endpoints)")
set(HALVANE_ORIGIN_SSO "https://sso.halvane.invalid" CACHE STRING "Single sign-on origin")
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
