// velmir-supervise REPORT_FD PROGRAM [ARG...]: the parent of one agent run.
//
// Runs PROGRAM as its only child and stays, as the child subreaper, until no descendant is left: a job
// the agent daemonises is re-parented here rather than to init, so the client can tell it is the run's.
// On REPORT_FD it writes the child's pid, then its raw wait status, one decimal line each, and closes
// it. A TERM asks it to stop the run: TERM to the child's direct children, then to the child, while the
// child is still unreaped here (so neither pid can have been reused); then one byte on REPORT_FD + 1,
// so the client closes the run's pipes (which the child may die of) only once its children were found. Only libc: it is
// small, starts fast and holds nothing of the client.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void write_line(int fd, long value) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%ld\n", value);
  if (n > 0) (void)!::write(fd, buf, static_cast<size_t>(n));
}

// The parent pid in a /proc/<pid>/stat line: the field after the state, counted from the name's last ")".
long parent_of(const char* pid) {
  char path[300];
  std::snprintf(path, sizeof path, "/proc/%.255s/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');
  if (close == nullptr) return -1;
  long ppid = -1;
  char state = 0;
  if (std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2) return -1;
  return ppid;
}

// TERM to every process whose parent is `child`, then to `child`.
void stop_child(pid_t child) {
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(proc)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      if (parent_of(e->d_name) == child) ::kill(static_cast<pid_t>(std::atol(e->d_name)), SIGTERM);
    }
    ::closedir(proc);
  }
  ::kill(child, SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: velmir-supervise REPORT_FD PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  const int report = std::atoi(argv[1]);
  const int stopped = report + 1;
  if (report < 3 || ::fcntl(report, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(stopped, F_SETFD, FD_CLOEXEC) != 0) return 2;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 2;

  sigset_t watched, old;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &watched, &old);

  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "velmir-supervise: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  write_line(report, child);

  // Holds nothing the run uses: no end of its output pipes (the client reads them to their end), no
  // descriptor it was handed, no folder.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2 && null >= 0; ++fd) ::dup2(null, fd);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != report && fd != stopped) ::close(fd);
  (void)!::chdir("/");

  bool child_reaped = false;
  int status = 0;
  for (;;) {
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&watched, &info);
    if (sig < 0) continue;  // EINTR
    if (sig == SIGTERM) {
      if (!child_reaped) stop_child(child);
      (void)!::write(stopped, "s", 1);
      continue;
    }
    for (;;) {
      int st = 0;
      const pid_t done = ::waitpid(-1, &st, WNOHANG);
      if (done == child) {
        child_reaped = true;
        status = st;
        write_line(report, st);
        ::close(report);
      }
      if (done > 0) continue;
      if (done < 0 && errno == ECHILD) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
  }
}
