/*
 * Ties the JSON keys of the broker's messages to the members of three record types. Each table is
 * filled on the first call to its fields() and then returned by reference for every later read.
 */
#include "viewer/hostdirectory/HLVWSSResponse.h"

namespace viewer {

const record::FieldTable<HLVWSSResponse>& HLVWSSResponse::fields() {
  // A local static is initialised once even when threads race to it, and the lambda lets the
  // finished table be const.
  static const auto table = [] {
    record::FieldTable<HLVWSSResponse> t;
    // The quoted text is the key in the message, so a member can be renamed freely but the text
    // cannot.
    t.add("type", &HLVWSSResponse::type)
        .add("host_details", &HLVWSSResponse::host_details)
        .add("requested_user", &HLVWSSResponse::requested_user)
        .add("wolData", &HLVWSSResponse::wolData)
        .add("desc", &HLVWSSResponse::desc)
        .add("hostdesc", &HLVWSSResponse::hostdesc);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVRemoveHost>& HLVRemoveHost::fields() {
  static const auto table = [] {
    record::FieldTable<HLVRemoveHost> t;
    t.add("from_machine_id", &HLVRemoveHost::from_machine_id)
        .add("from_username", &HLVRemoveHost::from_username)
        .add("hostdesc", &HLVRemoveHost::hostdesc)
        .add("machine_id", &HLVRemoveHost::machine_id);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVUpdateComputerSettings>& HLVUpdateComputerSettings::fields() {
  static const auto table = [] {
    record::FieldTable<HLVUpdateComputerSettings> t;
    // "type" is also a key of HLVWSSResponse, so both reads of one message pick it up.
    t.add("file_transfer", &HLVUpdateComputerSettings::file_transfer)
        .add("hide_tray", &HLVUpdateComputerSettings::hide_tray)
        .add("block_remote_input", &HLVUpdateComputerSettings::block_remote_input)
        .add("blank_host_screen", &HLVUpdateComputerSettings::blank_host_screen)
        .add("remote_reboot", &HLVUpdateComputerSettings::remote_reboot)
        .add("type", &HLVUpdateComputerSettings::type)
        .add("sys_auth", &HLVUpdateComputerSettings::sys_auth);
    return t;
  }();
  return table;
}

}  // namespace viewer
