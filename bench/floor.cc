// vaultrax_floor robbery DIR | vaultrax_floor idle DIR
//
// The least a night on the game in DIR can cost: the same opens, reads, writes, appends and line
// writes that vaultrax makes on the same files (with cwd = DIR, so the log lands there), and
// nothing else. It formats nothing: every line is dummy text of a typical length, and every
// player is taken as a victim, as in the benchmark's games. "idle" is a night that is no robbery
// day. Any failed call ends it with exit code 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "gamedata/records.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "vaultrax_floor: %s: %s\n", what, std::strerror(errno));
  std::_Exit(1);
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

void WriteExactly(int fd, const char* bytes, std::size_t size) {
  Check(write(fd, bytes, size) == static_cast<ssize_t>(size), "write");
}

// One report line: the console copy, then the log copy. The log's bullet is one byte and its
// line end two, so it is one byte shorter than the console's.
char dummy[256];
void ReportLine(int log, std::size_t console_size) {
  WriteExactly(STDOUT_FILENO, dummy, console_size);
  WriteExactly(log, dummy, console_size - 1);
}

int OpenOrCreate(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  return open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0666);
}

// Appends one record at the current end, as the message and news files do.
void Append(int fd, const std::uint8_t* record, std::size_t size) {
  struct stat status;
  Check(fstat(fd, &status) == 0, "fstat");
  Check(pwrite(fd, record, size, status.st_size) == static_cast<ssize_t>(size), "pwrite");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "robbery") != 0 && std::strcmp(argv[1], "idle") != 0)) {
    std::fprintf(stderr, "usage: vaultrax_floor robbery|idle DIR\n");
    return 2;
  }
  const bool robbery = std::strcmp(argv[1], "robbery") == 0;
  const std::string dir = std::string(argv[2]) + "/";
  std::memset(dummy, '.', sizeof dummy);

  std::uint8_t config[vaultrax::kConfigRecordSize];
  const int config_fd = open((dir + "TWCFIG.DAT").c_str(), O_RDWR | O_CLOEXEC);
  Check(config_fd >= 0, "TWCFIG.DAT");
  Check(pread(config_fd, config, sizeof config, 0) == sizeof config, "pread TWCFIG.DAT");
  close(config_fd);
  const unsigned player_count = config[vaultrax::kPlayerRecordCountOffset] |
                                config[vaultrax::kPlayerRecordCountOffset + 1] << 8;

  for (std::size_t size : {184, 45, 56, 184, 1}) WriteExactly(STDOUT_FILENO, dummy, size);

  const int aliens = open((dir + "ALIENS.DAT").c_str(), O_RDWR | O_CLOEXEC);
  const int players = open((dir + "TWUSER.DAT").c_str(), O_RDWR | O_CLOEXEC);
  const int messages = OpenOrCreate(dir + "TWSMF.DAT", O_RDWR);
  const int news = OpenOrCreate(dir + "TWOPENG.DAT", O_RDWR);
  const int log = OpenOrCreate("VLTRAX.LOG", O_WRONLY | O_APPEND);
  Check(aliens >= 0 && players >= 0 && messages >= 0 && news >= 0 && log >= 0, "open");
  WriteExactly(log, dummy, 24);
  WriteExactly(log, "\r\n", 2);

  ReportLine(log, 20);  // checking the day
  if (!robbery) {
    ReportLine(log, 42);  // no robbery today
  } else {
    ReportLine(log, 45);  // attempting
    std::uint8_t alien[vaultrax::kAlienRecordSize];
    Check(pread(aliens, alien, sizeof alien, sizeof alien) == sizeof alien, "pread alien");

    std::uint8_t player[vaultrax::kPlayerRecordSize];
    const auto player_at = [](unsigned n) { return static_cast<off_t>(n) * sizeof player; };
    for (unsigned n = 1; n <= player_count; ++n) {
      Check(pread(players, player, sizeof player, player_at(n)) == sizeof player, "pread player");
    }
    ReportLine(log, 38);  // successful
    ReportLine(log, 48);  // the alien cleans out the accounts

    std::uint8_t message[vaultrax::kMessageRecordSize] = {};
    for (unsigned n = 1; n <= player_count; ++n) {
      Check(pread(players, player, sizeof player, player_at(n)) == sizeof player, "pread player");
      Check(pwrite(players, player, sizeof player, player_at(n)) == sizeof player, "pwrite player");
      ReportLine(log, 52);  // taking ... credits from ...
      Append(messages, message, sizeof message);
      Append(messages, message, sizeof message);
    }
    Check(pwrite(aliens, alien, sizeof alien, sizeof alien) == sizeof alien, "pwrite alien");

    std::uint8_t news_record[vaultrax::kNewsRecordSize] = {};
    struct stat status;
    for (int line = 0; line < 4; ++line) {
      Append(news, news_record, sizeof news_record);
      Check(fstat(news, &status) == 0, "fstat");
    }
    ReportLine(log, 48);  // a total of ...
    ReportLine(log, 32);  // run is complete
  }

  close(aliens);
  close(players);
  close(messages);
  close(news);
  WriteExactly(log, "\r\n", 2);
  close(log);
  return 0;
}
