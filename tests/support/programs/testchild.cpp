// A scriptable child for the process-runner tests. Its arguments are a
// sequence of actions, run in order:
//   out TEXT      write TEXT and LF to stdout       err TEXT   the same to stderr
//   raw TEXT      write TEXT to stdout without LF   rawerr TEXT  the same to stderr
//   flood N       write N numbered lines to stdout and N to stderr, interleaved
//   bulk N        write N bytes of data (no line ends) to stdout
//   args          write every remaining argument as "<arg>" lines, then stop
//   pwd           write the working directory      env NAME   write $NAME or "(unset)"
//   cat           copy stdin to stdout until its end
//   count         read stdin to its end, then write the byte count
//   sleep MS      sleep MS milliseconds             hang       sleep until killed
//   kill SIG      raise signal SIG                  exit N     end with status N
//   fds           write the number of open descriptors
// Called as a mail program ("-s SUBJECT ADDRESS"), it appends its arguments and its
// standard input to the file named by $ZORVEL_TESTCHILD_MAILBOX.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void writeAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      _exit(99);
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void writeLine(int fd, const std::string& s) {
  std::string line = s + "\n";
  writeAll(fd, line.data(), line.size());
}

void sleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

static int countFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n - 1;  // the directory's own descriptor
}

static int recordMail(int argc, char** argv) {
  const char* box = std::getenv("ZORVEL_TESTCHILD_MAILBOX");
  if (box == nullptr) return 96;
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string("<") + argv[i] + ">\n";
  char buf[4096];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  int fd = open(box, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return 95;
  writeAll(fd, text.data(), text.size());
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-s") == 0) return recordMail(argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        writeLine(2, "testchild: " + op + " needs a value");
        _exit(98);
      }
      return argv[++i];
    };
    if (op == "out") {
      writeLine(1, next());
    } else if (op == "err") {
      writeLine(2, next());
    } else if (op == "raw") {
      std::string s = next();
      writeAll(1, s.data(), s.size());
    } else if (op == "rawerr") {
      std::string s = next();
      writeAll(2, s.data(), s.size());
    } else if (op == "flood") {
      long n = std::atol(next().c_str());
      for (long k = 0; k < n; ++k) {
        writeLine(1, "out line " + std::to_string(k) + " ................................................");
        writeLine(2, "err line " + std::to_string(k) + " ................................................");
      }
    } else if (op == "bulk") {
      long n = std::atol(next().c_str());
      std::string block(4096, 'x');
      while (n > 0) {
        size_t len = n < 4096 ? static_cast<size_t>(n) : 4096;
        writeAll(1, block.data(), len);
        n -= static_cast<long>(len);
      }
    } else if (op == "args") {
      for (++i; i < argc; ++i) writeLine(1, std::string("<") + argv[i] + ">");
    } else if (op == "pwd") {
      char buf[4096];
      writeLine(1, getcwd(buf, sizeof buf) ? buf : "(error)");
    } else if (op == "env") {
      const char* v = std::getenv(next().c_str());
      writeLine(1, v ? v : "(unset)");
    } else if (op == "cat" || op == "count") {
      char buf[8192];
      long total = 0;
      for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
        if (op == "cat") writeAll(1, buf, static_cast<size_t>(n));
      }
      if (op == "count") writeLine(1, std::to_string(total));
    } else if (op == "fds") {
      writeLine(1, std::to_string(countFds()));
    } else if (op == "sleep") {
      sleepMs(std::atol(next().c_str()));
    } else if (op == "hang") {
      for (;;) pause();
    } else if (op == "kill") {
      int sig = std::atoi(next().c_str());
      std::signal(sig, SIG_DFL);
      raise(sig);
    } else if (op == "exit") {
      return std::atoi(next().c_str());
    } else {
      writeLine(2, "testchild: unknown action " + op);
      return 97;
    }
  }
  return 0;
}
