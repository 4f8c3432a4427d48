cmake_minimum_required(VERSION 3.25)
# Configures cmake/testdata/settings-check with each row's values and checks that the
# Authorization settings are accepted or refused as they should be.
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch> -DGENERATOR=<generator> -P <this file>
set(project_dir "${SOURCE_DIR}/cmake/testdata/settings-check")
set(good "0123456789abcdef0123456789abcdef01234567")
set(failures 0)
# A folder of this run's own: two runs of the suite on one build tree (soak streams, or a
# run beside CI) would otherwise configure into the same folders at once.
string(RANDOM LENGTH 10 run)
set(WORK_DIR "${WORK_DIR}/${run}")

# configure(<label> <expect: ok|refused> <expected text in output> [initial-cache file] -- <-D args>...)
function(configure label expect text cache)
  set(dir "${WORK_DIR}/${label}")
  file(REMOVE_RECURSE "${dir}")
  set(args -S "${project_dir}" -B "${dir}" -G "${GENERATOR}")
  if(cache)
    list(APPEND args -C "${cache}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${args} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  set(ok TRUE)
  if(expect STREQUAL "ok" AND NOT rc EQUAL 0)
    set(ok FALSE)
  elseif(expect STREQUAL "refused" AND rc EQUAL 0)
    set(ok FALSE)
  endif()
  string(FIND "${all}" "${text}" at)
  if(at EQUAL -1)
    set(ok FALSE)
  endif()
  if(NOT ok)
    message("FAILED: ${label} (expected ${expect}, exit ${rc}, looking for \"${text}\")\n${all}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  else()
    message("ok: ${label}")
    file(REMOVE_RECURSE "${dir}")
  endif()
endfunction()

set(refusal "must be 40 lower-case hexadecimal digits")
configure(defaults ok "broker token: 0000000000000000000000000000000000000000" "")
configure(chosen ok "broker token: ${good}" ""
          -DHALVANE_BROKER_AUTHORIZATION=${good} -DHALVANE_RELAY_AUTHORIZATION=${good})
configure(broker-empty refused "HALVANE_BROKER_AUTHORIZATION ${refusal}" ""
          -DHALVANE_BROKER_AUTHORIZATION=)
configure(broker-upper-case refused "HALVANE_BROKER_AUTHORIZATION ${refusal}" ""
          -DHALVANE_BROKER_AUTHORIZATION=0123456789ABCDEF0123456789abcdef01234567)
configure(broker-39 refused "HALVANE_BROKER_AUTHORIZATION ${refusal}" ""
          -DHALVANE_BROKER_AUTHORIZATION=0123456789abcdef0123456789abcdef0123456)
configure(broker-41 refused "HALVANE_BROKER_AUTHORIZATION ${refusal}" ""
          -DHALVANE_BROKER_AUTHORIZATION=${good}8)
configure(broker-not-hex refused "HALVANE_BROKER_AUTHORIZATION ${refusal}" ""
          -DHALVANE_BROKER_AUTHORIZATION=0123456789abcdef0123456789abcdef0123456g)
configure(relay-blank-inside refused "HALVANE_RELAY_AUTHORIZATION ${refusal}" ""
          "-DHALVANE_RELAY_AUTHORIZATION=0123456789abcdef0123 56789abcdef012345678")
configure(relay-empty refused "HALVANE_RELAY_AUTHORIZATION ${refusal}" ""
          -DHALVANE_RELAY_AUTHORIZATION=)

# A build tree that still holds the former empty default moves on to the new one.
set(old_cache "${WORK_DIR}/old-cache.cmake")
file(WRITE "${old_cache}" [=[
set(HALVANE_BROKER_AUTHORIZATION "" CACHE STRING "Fixed Authorization token of the broker handshake")
]=])
configure(former-default ok "broker token: 0000000000000000000000000000000000000000"
          "${old_cache}")

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} settings check(s) failed")
endif()
