#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

// Starting child processes (ffmpeg, xdg-open) with nothing of ours but what
// they are meant to get.
namespace pixorra::util {

// Where one standard stream of a child goes.
struct ChildStream {
  enum class Kind { Inherit, Null, Descriptor };
  Kind kind = Kind::Inherit;
  int fd = -1;

  static ChildStream inherit() { return {}; }
  static ChildStream null() { return {Kind::Null, -1}; }
  static ChildStream descriptor(int fd) { return {Kind::Descriptor, fd}; }
};

struct ChildStreams {
  ChildStream in, out, err;
};

// Whether a child may outlive the program.
enum class ChildEnd {
  Free,           // it lives on (a browser or file manager opened for the user)
  WithTheThread,  // killed when the thread that started it ends, the program's end included
};

// Whether a child leads a process group of its own, so that it can be stopped
// together with every process it starts (kill with the group's id, -pid).
enum class ChildGroup { Ours, Own };

// Starts arguments[0] with `arguments`, never through a shell; a name without
// "/" is looked up on PATH. The child gets its standard input, output and error
// as `streams` says and no other descriptor of this process (libcurl's sockets,
// the database, pipes opened by other threads), close-on-exec or not. With
// `file_mask` the child starts with that file-creation mask instead of the
// process's own (which stays as it is). With ChildEnd::WithTheThread the child
// is killed (SIGKILL) as soon as the starting thread ends, however the program
// ends, so that thread must wait for it. With ChildGroup::Own its process
// group is its own, its id the child's. Answers the child's id, or the errno
// of a failed start (EINVAL for no arguments or an argument holding a NUL,
// which would cut it short).
std::expected<pid_t, int> spawn_child(const std::vector<std::string>& arguments, const ChildStreams& streams = {},
                                      std::optional<mode_t> file_mask = std::nullopt, ChildEnd end = ChildEnd::Free,
                                      ChildGroup group = ChildGroup::Ours);

// Waits for the child to end and answers its wait status (see WIFEXITED), or
// the errno when it cannot be waited for.
std::expected<int, int> wait_child(pid_t pid);

}  // namespace pixorra::util
