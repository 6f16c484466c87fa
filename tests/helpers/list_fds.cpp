// Lists the descriptors this process was started with ("0 1 2"), for tests of
// what a child inherits. Writes to the file PIXORRA_FD_LIST names when set (a
// child whose output nobody reads), else to standard output. Arguments are
// ignored, so it can stand in for xdg-open.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  const int own = dirfd(dir);
  std::vector<int> fds;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string list;
  for (int fd : fds) list += (list.empty() ? "" : " ") + std::to_string(fd);

  const char* target = std::getenv("PIXORRA_FD_LIST");
  if (target == nullptr) return std::printf("%s", list.c_str()) < 0 ? 2 : 0;
  std::string temporary = std::string(target) + ".part";
  FILE* out = std::fopen(temporary.c_str(), "we");
  if (out == nullptr) return 2;
  std::fputs(list.c_str(), out);
  if (std::fclose(out) != 0) return 2;
  return std::rename(temporary.c_str(), target) == 0 ? 0 : 2;
}
