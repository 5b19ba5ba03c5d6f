#include "tests/unit/rondelk/child_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace rondelktest {
namespace {

void WriteAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

bool ReadAll(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

Observations InChild(const std::function<Observations()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const Observations out = fn();
    const std::uint32_t count = static_cast<std::uint32_t>(out.size());
    WriteAll(fds[1], &count, sizeof count);
    for (const std::string& s : out) {
      const std::uint32_t len = static_cast<std::uint32_t>(s.size());
      WriteAll(fds[1], &len, sizeof len);
      WriteAll(fds[1], s.data(), s.size());
    }
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  Observations out;
  std::uint32_t count = 0;
  bool ok = ReadAll(fds[0], &count, sizeof count);
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    std::uint32_t len = 0;
    ok = ReadAll(fds[0], &len, sizeof len);
    std::string s(len, '\0');
    ok = ok && ReadAll(fds[0], s.data(), len);
    out.push_back(std::move(s));
  }
  ::close(fds[0]);
  int status = 0;
  (void)::waitpid(pid, &status, 0);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the firmware's child process did not finish its run (status " << status << ")";
    return {};
  }
  return out;
}

}  // namespace rondelktest
