#pragma once
// Runs a test step in a forked child as an ordinary account: when the tests run as root, the child takes
// the nobody account first, since root is held neither to file modes nor to process limits.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace velmir::test {

inline constexpr uid_t kNobody = 65534;

struct ChildRun {
  std::string out;  // what the child wrote to its standard output
  int status = 0;   // its wait status; exit 90 when it could not take the nobody account
};

// body runs in the child with standard output on a pipe; the child exits 0 when body returns.
template <class Body>
ChildRun run_as_plain_user(Body body) {
  int out[2];
  if (::pipe(out) != 0) return {"pipe failed", -1};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(90);
    body();
    ::_exit(0);
  }
  ::close(out[1]);
  ChildRun run;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(child, &run.status, 0);
  return run;
}

}  // namespace velmir::test
