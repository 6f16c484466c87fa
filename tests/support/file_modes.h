#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pixorra::testing {

// Root passes over file modes and owners, so a read-only file or another
// user's folder stops it from nothing. These hold it to them as they hold a
// user (it gives up the powers to pass over them); for a user they change
// nothing.

// From this call on, the calling thread is held to file modes. For a child
// process (a "threadsafe" death test) that tries what a user could not do.
inline void hold_to_file_modes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) std::abort();
  for (int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[power / 32].effective &= ~(1u << (power % 32));
  }
  if (::syscall(SYS_capset, &header, data) != 0) std::abort();
}

// What goes before a shell command so that its program runs held to file
// modes: for root, setpriv without those powers; for a user, nothing.
inline std::string held_to_file_modes_prefix() {
  if (::geteuid() != 0) return "";
  return "setpriv --inh-caps=-dac_override,-dac_read_search,-fowner "
         "--bounding-set=-dac_override,-dac_read_search,-fowner ";
}

}  // namespace pixorra::testing
