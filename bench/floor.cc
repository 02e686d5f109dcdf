// vaultrax_floor robbery DIR [durable|fewest] | vaultrax_floor idle DIR
//
// The physical floor of a correct night on the game in DIR (run with cwd = DIR, so the log lands
// there): the system calls that no correct night can do without, and as little work around them
// as a program can do. Per victim that is 6 calls. The player is read twice, because the money
// is counted before the dice are rolled and nothing may be kept between the two passes, one
// record per read in both (64 a read in the count in the fewest form below); the balance is
// written back before the victim's line is shown; the two messages are appended in one write to the file
// opened with O_APPEND, so no length is asked and a message another program appended meanwhile is
// never overwritten nor falls between them; the news is one write too; the console line and the
// log line are each written, and checked, as the victim is handled, so a failure stops the night
// right there. The lines and messages are built by hand with no formatting library, and the time
// stamp is formatted once a second. Every player of the benchmark's games is a victim.
//
// It writes the night's own bytes: under a frozen clock every game file, the log and the console
// are what the program leaves, byte for byte (the game's date is worked out once, by the
// program's calendar; the shares, the total and the robber's credits in the game's six-byte
// reals), and so is the history's line but for the key of the night's journal, whose journal
// here holds stand-in bytes.
//
// "durable" adds what a night that survives a crash must add (the section marked below): the
// game's lock, and a look for the POSIX locks of other programs and for attributes that would
// keep an undo from working; before the first record write, the directory and files the journal
// acts on (their device, inode and length), the boot and the game's mount, the space of the appends
// reserved and a journal beside the game files (its plan, then room for its state), written
// under a temporary name, synced, renamed into place and synced with its directory, held with a
// lock of its own and its state mapped. Per victim one call more, 7 in all: the victim in
// flight stored in that mapping before its balance write and the count after it, and where the
// two messages landed (the offset after their write, asked of the descriptor, as another
// program may append too) stored with its time and a check. Every 4,096 victims the balances
// and messages synced, the positions since the last mark synced, then the mark and its own
// sync (a mark never reaches the disk before what it vouches for); after the robber's credits,
// the name of TWUSER.DAT checked against the lock, TWUSER.DAT, TWSMF.DAT and ALIENS.DAT synced
// and the commit synced; the news file's length asked before the news (whole records only) and
// where it ended after; the history read and published with its line (a temporary file synced,
// renamed, the directory synced); TWOPENG.DAT synced, the journal removed and the directory
// synced again.
//
// "fewest" is "durable" with the fewest calls: the count read 64 records a read, and where the
// messages landed known from the last end, without asking, under a write lease on TWSMF.DAT
// taken before the first message and given back after the last (the lease would be broken by
// any other program's open): 5 calls a victim.
//
// "idle" is a night that is no robbery day. Any failed call ends the program with exit code 1.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "calendar/calendar.h"
#include "driver/banner.h"
#include "gamedata/records.h"
#include "gamedata/robbery_share.h"
#include "text/real48.h"

namespace {

using namespace vaultrax;

void Fail(const char* what) {
  std::fprintf(stderr, "vaultrax_floor: %s: %s\n", what, std::strerror(errno));
  std::_Exit(1);
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

void WriteExactly(int fd, const void* bytes, std::size_t size) {
  Check(write(fd, bytes, size) == static_cast<ssize_t>(size), "write");
}

void PwriteExactly(int fd, const void* bytes, std::size_t size, off_t offset) {
  Check(pwrite(fd, bytes, size, offset) == static_cast<ssize_t>(size), "pwrite");
}

void PreadExactly(int fd, void* bytes, std::size_t size, off_t offset) {
  Check(pread(fd, bytes, size, offset) == static_cast<ssize_t>(size), "pread");
}

// Appends one record at the end the file has now.
// Records at the end of a file opened with O_APPEND, in one write: no record of another
// program can fall between them, and a short write is a failure, never continued.
void Append(int fd, const void* records, std::size_t size) {
  Check(write(fd, records, size) == static_cast<ssize_t>(size), "write");
}

// A line under construction: bytes copied in, nothing formatted.
struct Line {
  char bytes[512];
  std::size_t size = 0;
  void Add(const char* text, std::size_t length) {
    std::memcpy(bytes + size, text, length);
    size += length;
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
};

// Whole credits with "," between groups of three digits.
std::size_t CreditsText(double amount, char* out) {
  auto whole = static_cast<std::uint64_t>(amount + 0.5);
  char digits[32];
  std::size_t count = 0;
  do {
    if (count % 4 == 3) digits[count++] = ',';
    digits[count++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

time_t shown = -1;  // the second of the last time stamp

// " h:mm:ss am", formatted again only when the second changes.
const char* SecondStamp() {
  static char stamp[12];
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != shown) {
    tm local;
    localtime_r(&now.tv_sec, &local);
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    stamp[0] = hour >= 10 ? '1' : ' ';
    stamp[1] = static_cast<char>('0' + hour % 10);
    stamp[2] = ':';
    stamp[3] = static_cast<char>('0' + local.tm_min / 10);
    stamp[4] = static_cast<char>('0' + local.tm_min % 10);
    stamp[5] = ':';
    stamp[6] = static_cast<char>('0' + local.tm_sec / 10);
    stamp[7] = static_cast<char>('0' + local.tm_sec % 10);
    std::memcpy(stamp + 8, local.tm_hour < 12 ? " am" : " pm", 3);
    shown = now.tv_sec;
  }
  return stamp;
}

// The moment the run began, for its line in the history: ISO 8601 with the UTC offset.
std::size_t IsoTime(char* out, std::size_t room) {
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  const int offset = static_cast<int>(local.tm_gmtoff / 60);
  const int minutes = (offset < 0 ? -offset : offset) % (24 * 60);
  return static_cast<std::size_t>(std::snprintf(out, room, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                                local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60,
                                                minutes % 60));
}

void PutCounted(std::uint8_t* field, std::size_t capacity, const char* text, std::size_t length) {
  if (length > capacity) length = capacity;
  field[0] = static_cast<std::uint8_t>(length);
  std::memcpy(field + 1, text, length);
}

// A console line (UTF-8 bullet, LF) and its log copy (code page 437 bullet, CR LF), each
// written and checked at once. text is what follows the indent and the bullet.
void ReportLine(int log, std::size_t indent, const char* text, std::size_t length) {
  static const char kBlanks[] = "      ";
  Line console;
  console.Add(kBlanks, indent);
  console.Add("\xE2\x96\xA0 ", 4);
  console.Add(text, length);
  console.Add("\n", 1);
  WriteExactly(STDOUT_FILENO, console.bytes, console.size);
  Line logged;
  logged.Add(kBlanks, indent);
  logged.Add("\xFE ", 2);
  logged.Add(text, length);
  logged.Add("\r\n", 2);
  WriteExactly(log, logged.bytes, logged.size);
}

void ReportLine(int log, std::size_t indent, const char* text) {
  ReportLine(log, indent, text, std::strlen(text));
}

int OpenOrCreate(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  return open(path, flags | O_CREAT | O_CLOEXEC, 0666);
}

bool Eligible(const std::uint8_t* player, double& balance) {
  std::memcpy(&balance, player + kBankBalanceOffset, sizeof balance);
  return player[kPlayerName.offset] != 0 && player[kActiveFlagOffset] != 0 && balance > 0.0;
}

std::string TrimmedRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Trimmed(std::string text) {
  text = TrimmedRight(std::move(text));
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

// The four news lines of the night, in one write.
void AppendNews(int news, const std::string& robber, const std::string& date, const char* total, std::size_t total_size) {
  const char* stamp = SecondStamp();
  std::string upper_stamp(stamp, 11);
  upper_stamp[9] = upper_stamp[9] == 'a' ? 'A' : 'P';
  upper_stamp[10] = 'M';
  std::string slashed = date;
  std::replace(slashed.begin(), slashed.end(), '-', '/');
  const std::string texts[4] = {
      "~cThe Galactic Bank at the Stardock was robbed by ~B" + robber + "~c at ~2" + Trimmed(std::string(stamp, 11)),
      "~con ~2" + Trimmed(date) + "~c.  A total of ~2" + std::string(total, total_size) + "~c Credits were stolen.",
      "~cThe Federation Police would appreciate any assistance in bringing",
      "~B" + robber + "~c to justice.  Your reward will be any credits you recover!"};
  std::uint8_t records[4 * kNewsRecordSize] = {};
  for (int i = 0; i < 4; ++i) {
    std::uint8_t* record = records + i * kNewsRecordSize;
    PutCounted(record + kNewsText.offset, kNewsText.capacity, texts[i].data(), texts[i].size());
    PutCounted(record + kNewsTime.offset, kNewsTime.capacity, upper_stamp.data(), upper_stamp.size());
    PutCounted(record + kNewsDate.offset, kNewsDate.capacity, slashed.data(), slashed.size());
  }
  Append(news, records, sizeof records);
}

// ---- durability: what a night that survives a crash adds ----------------------------------
constexpr std::size_t kJournalHeaderSize = 64;
constexpr std::size_t kJournalEntrySize = 14;  // player number, identity, old balance
constexpr std::size_t kPositionSize = 16;      // where a victim's messages ended, their second, a check
constexpr std::size_t kPage = 4096;
constexpr std::size_t kVictimsPerMark = 4096;

// The journal's state area: a page of progress, the undo's intents for one step, room for a
// change per victim and a bit per victim, then the victims' positions, whole pages.
std::size_t PositionsAt(std::size_t victims) {
  return kPage + std::min(victims, kVictimsPerMark) * 17 + victims * 13 + (victims + 7) / 8;
}

std::size_t StateSize(std::size_t victims) {
  const std::size_t used = PositionsAt(victims) + victims * kPositionSize;
  return (used + kPage - 1) / kPage * kPage;
}

struct Journal {
  int fd = -1;
  std::uint8_t* state = nullptr;
  std::uint8_t* positions = nullptr;
};

// The plan's header: what the journal acts on and where, so that an undo can tell whether the
// files, the boot and the mount are still the night's.
struct Identity {
  std::uint64_t device[5], inode[5], length[5];  // TWUSER.DAT, TWSMF.DAT, TWOPENG.DAT, ALIENS.DAT, TWCFIG.DAT
  std::uint64_t directory_device = 0, directory_inode = 0;
  std::uint64_t mount_id = 0;
  char boot_id[36] = {};
};

void ReadBootId(char (&boot_id)[36]) {
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  Check(fd >= 0 && read(fd, boot_id, sizeof boot_id) == static_cast<ssize_t>(sizeof boot_id), "boot id");
  close(fd);
}

// The game directory's device, inode and unique mount id where the kernel has one (0 elsewhere).
void IdentifyDirectory(const char* dir, Identity& identity) {
  struct statx status {};
  Check(statx(AT_FDCWD, dir, AT_STATX_SYNC_AS_STAT, STATX_INO | 0x4000 /* STATX_MNT_ID_UNIQUE */, &status) == 0,
        "statx");
  identity.directory_device = std::uint64_t{status.stx_dev_major} << 32 | status.stx_dev_minor;
  identity.directory_inode = status.stx_ino;
  identity.mount_id = (status.stx_mask & 0x4000) != 0 ? status.stx_mnt_id : 0;
}

void Identify(int index, int fd, Identity& identity) {
  struct stat status {};
  Check(fstat(fd, &status) == 0, "fstat");
  identity.device[index] = status.st_dev;
  identity.inode[index] = status.st_ino;
  identity.length[index] = static_cast<std::uint64_t>(status.st_size);
}

void LookForOtherLocks(int fd) {
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  Check(fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type == F_UNLCK, "another program's lock");
}

void LookAtAttributes(int fd) {
  int attributes = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0) Check((attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0, "attributes");
}

// The name still leads to the locked file.
void CheckLockStillNamed(int locked, const char* name) {
  struct stat held {};
  struct stat named {};
  Check(fstat(locked, &held) == 0 && stat(name, &named) == 0 && held.st_ino == named.st_ino, "lock");
}

void SyncDirectory(const char* dir) {
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(fd >= 0 && fsync(fd) == 0, "fsync directory");
  close(fd);
}

// The appends' room, before anything is written; a file system that cannot is no failure.
// The file's end, from which the night's records are known by their place.
off_t ReserveSpace(int fd, std::size_t bytes) {
  const off_t end = lseek(fd, 0, SEEK_END);
  Check(end >= 0, "lseek");
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(bytes)) != 0) {
    Check(errno == EOPNOTSUPP || errno == ENOSYS, "fallocate");
  }
  return end;
}

// Where an append to a file opened with O_APPEND landed: it ended where the descriptor is now,
// and it must end at a whole record.
std::uint64_t AppendedEnd(int fd, std::size_t record_size) {
  const off_t end = lseek(fd, 0, SEEK_CUR);
  Check(end >= 0 && end % static_cast<off_t>(record_size) == 0, "append off a record boundary");
  return static_cast<std::uint64_t>(end);
}

// A victim's position: where its messages ended, the second of their time stamp, a check of
// both, so that a torn entry is taken as never written.
void StorePosition(const Journal& journal, std::size_t victim, std::uint64_t end, std::uint32_t second) {
  std::uint8_t* entry = journal.positions + victim * kPositionSize;
  const std::uint32_t check = static_cast<std::uint32_t>(end * 0x9E3779B97F4A7C15u >> 32) ^ second ^ 0x5A5A5A5Au;
  std::memcpy(entry, &end, 8);
  std::memcpy(entry + 8, &second, 4);
  std::memcpy(entry + 12, &check, 4);
}

// Before the first record write: the plan in one write, room for the state after it, synced
// with its directory, then held and its state mapped.
Journal WriteJournal(const char* dir, const char* journal_path, const Identity& identity,
                     const std::uint8_t* entries, std::size_t victims) {
  static_assert(sizeof(Identity) <= 512, "the identity fits in the room after the plan");
  const std::size_t plan = kJournalHeaderSize + victims * kJournalEntrySize;
  const std::size_t state_at = (plan + 512 + kPage - 1) / kPage * kPage;  // the texts of the plan besides
  const std::size_t state_size = StateSize(victims);
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(state_at, 1));
  Check(bytes != nullptr, "calloc");
  std::memcpy(bytes, "VLTRAXJNL", 9);
  std::memcpy(bytes + plan, &identity, sizeof identity);
  std::memcpy(bytes + kJournalHeaderSize, entries, victims * kJournalEntrySize);
  char temporary[4096];
  Check(std::snprintf(temporary, sizeof temporary, "%s/VLTRAX.JN_", dir) < static_cast<int>(sizeof temporary),
        "path");
  Journal journal;
  journal.fd = open(temporary, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  Check(journal.fd >= 0, "open journal");
  WriteExactly(journal.fd, bytes, state_at);
  Check(fallocate(journal.fd, 0, static_cast<off_t>(state_at), static_cast<off_t>(state_size)) == 0, "fallocate");
  Check(fsync(journal.fd) == 0, "fsync journal");
  Check(rename(temporary, journal_path) == 0, "rename journal");
  std::free(bytes);
  SyncDirectory(dir);
  Check(flock(journal.fd, LOCK_EX | LOCK_NB) == 0, "flock journal");
  void* state = mmap(nullptr, state_size, PROT_READ | PROT_WRITE, MAP_SHARED, journal.fd, static_cast<off_t>(state_at));
  Check(state != MAP_FAILED, "mmap journal");
  journal.state = static_cast<std::uint8_t*>(state);
  journal.positions = journal.state + PositionsAt(victims);
  return journal;
}

// Every 4,096 victims: their writes on the disk, and the positions stored in the mapping since
// the last mark, then the mark that says so, synced on its own: in one flush with them it could
// reach the disk without them.
void MarkDurable(const Journal& journal, int players, int messages, std::uint32_t victims) {
  Check(fdatasync(players) == 0 && fdatasync(messages) == 0, "fdatasync");
  Check(fdatasync(journal.fd) == 0, "fdatasync journal");
  std::memcpy(journal.state + 12, &victims, sizeof victims);
  Check(fdatasync(journal.fd) == 0, "fdatasync journal");
}

// After the robber: the night's writes on the disk, then its commit.
void Commit(const Journal& journal, const int* files, int count) {
  for (int i = 0; i < count; ++i) Check(fsync(files[i]) == 0, "fsync");
  journal.state[512] = 1;
  Check(fdatasync(journal.fd) == 0, "fdatasync journal");
}

// After the news: TWOPENG.DAT synced, then the journal removed for good.
void FinishDurably(const char* dir, const char* journal_path, int news) {
  Check(fsync(news) == 0, "fsync");
  Check(unlink(journal_path) == 0, "unlink journal");
  SyncDirectory(dir);
}
// The night's line in the history, after the commit and before the journal goes: the lines
// before it read, then all of it published as the journal is (the key of the night's journal
// is a stand-in of its length: the journal's own bytes are).
void PublishHistory(const char* dir, const char* begun, const std::string& date, const std::string& robber,
                    std::size_t victims, const char* total, std::size_t total_size) {
  char path[4096], temporary[4096];
  Check(std::snprintf(path, sizeof path, "%s/VLTRAX.HST", dir) < static_cast<int>(sizeof path) &&
            std::snprintf(temporary, sizeof temporary, "%s/VLTRAX.HS_", dir) < static_cast<int>(sizeof temporary),
        "path");
  std::string text;
  const int old = open(path, O_RDONLY | O_CLOEXEC);
  if (old >= 0) {
    char buffer[65536];
    for (ssize_t n; (n = read(old, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(old);
  } else {
    text = "# vaultrax nights: time, game date, robbery, robber, victims, credits, outcome, night (TAB between)\n";
  }
  std::string digits;
  for (std::size_t i = 0; i < total_size; ++i) {
    if (total[i] != ',') digits += total[i];
  }
  text += std::string(begun) + '\t' + Trimmed(date) + "\tyes\t" + robber + '\t' + std::to_string(victims) + '\t' +
          digits + "\tdone\t0000000000000000\n";
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  Check(fd >= 0, "open history");
  WriteExactly(fd, text.data(), text.size());
  Check(fsync(fd) == 0 && close(fd) == 0, "fsync history");
  Check(rename(temporary, path) == 0, "rename history");
  SyncDirectory(dir);
}
// ---- end of durability ---------------------------------------------------------------------

}  // namespace

int main(int argc, char** argv) {
  const bool robbery = argc >= 3 && std::strcmp(argv[1], "robbery") == 0;
  const bool idle = argc == 3 && std::strcmp(argv[1], "idle") == 0;
  const bool fewest = robbery && argc == 4 && std::strcmp(argv[3], "fewest") == 0;
  const bool durable = fewest || (robbery && argc == 4 && std::strcmp(argv[3], "durable") == 0);
  if (!idle && !(robbery && (argc == 3 || durable))) {
    std::fprintf(stderr, "usage: vaultrax_floor robbery DIR [durable|fewest] | vaultrax_floor idle DIR\n");
    return 2;
  }
  const char* dir = argv[2];
  char path[4096];
  const auto in_dir = [&](const char* name) {
    Check(std::snprintf(path, sizeof path, "%s/%s", dir, name) < static_cast<int>(sizeof path), "path");
    return path;
  };

  std::uint8_t config[kConfigRecordSize];
  const int config_fd = open(in_dir("TWCFIG.DAT"), O_RDONLY | O_CLOEXEC);
  Check(config_fd >= 0, "TWCFIG.DAT");
  PreadExactly(config_fd, config, sizeof config, 0);
  close(config_fd);
  const unsigned player_count = config[kPlayerRecordCountOffset] | config[kPlayerRecordCountOffset + 1] << 8;
  const std::string game_date = ShortGameDate(static_cast<std::int16_t>(config[kGameDayOffset] | config[kGameDayOffset + 1] << 8));
  char begun[64];
  IsoTime(begun, sizeof begun);

  // The banner: a few lines of fixed text, in one write.
  Line banner;
  Line rule;
  for (int i = 0; i < 61; ++i) rule.Add("\xE2\x94\x80", 3);
  rule.Add("\n", 1);
  banner.Add(rule.bytes, rule.size);
  banner.Add(kProgramTitle);
  banner.Add(kVersionText);
  banner.Add("\n", 1);
  banner.Add(kSeriesLine);
  banner.Add("\n", 1);
  banner.Add(rule.bytes, rule.size);
  banner.Add("\n", 1);
  WriteExactly(STDOUT_FILENO, banner.bytes, banner.size);

  const int aliens = open(in_dir("ALIENS.DAT"), O_RDWR | O_CLOEXEC);
  const int players = open(in_dir("TWUSER.DAT"), O_RDWR | O_CLOEXEC);
  const int messages = OpenOrCreate(in_dir("TWSMF.DAT"), O_RDWR | O_APPEND);
  const int news = OpenOrCreate(in_dir("TWOPENG.DAT"), O_RDWR | O_APPEND);
  const int log = OpenOrCreate("VLTRAX.LOG", O_WRONLY | O_APPEND);
  Check(aliens >= 0 && players >= 0 && messages >= 0 && news >= 0 && log >= 0, "open");
  if (durable) {
    Check(flock(players, LOCK_EX | LOCK_NB) == 0, "flock");
    LookForOtherLocks(players);
    for (const int fd : {aliens, players, messages, news}) LookAtAttributes(fd);
  }
  Line heading;
  heading.Add(SecondStamp(), 11);
  heading.Add(" - ", 3);
  heading.Add(game_date.data(), game_date.size());
  heading.Add("\r\n\r\n", 4);
  WriteExactly(log, heading.bytes, heading.size);

  ReportLine(log, 0, "Checking Day...");
  if (idle) {
    ReportLine(log, 0, "No Robberies will take place today...");
  } else {
    ReportLine(log, 2, "Attempting to rob the Galactic Bank...");
    std::uint8_t alien[kAlienRecordSize];
    PreadExactly(aliens, alien, sizeof alien, sizeof alien);
    const auto player_at = [](unsigned n) { return static_cast<off_t>(n) * kPlayerRecordSize; };

    std::uint8_t player[kPlayerRecordSize];
    double balance;
    double bank = 0.0;
    std::size_t victims = 0;
    // The journal's entries are gathered in the count, the only pass before the first write.
    std::uint8_t* entries = nullptr;
    if (durable) {
      entries = static_cast<std::uint8_t*>(std::calloc(player_count + 1, kJournalEntrySize));
      Check(entries != nullptr, "calloc");
    }
    // The fewest calls read the count's records 64 a read.
    constexpr unsigned kPlayersARead = 64;
    static std::uint8_t block[kPlayersARead * kPlayerRecordSize];
    for (unsigned n = 1; n <= player_count; ++n) {
      const std::uint8_t* counted = player;
      if (!fewest) {
        PreadExactly(players, player, sizeof player, player_at(n));
      } else {
        const unsigned in_block = (n - 1) % kPlayersARead;
        if (in_block == 0) {
          const unsigned records = std::min(player_count - n + 1, kPlayersARead);
          PreadExactly(players, block, records * kPlayerRecordSize, player_at(n));
        }
        counted = block + in_block * kPlayerRecordSize;
      }
      if (!Eligible(counted, balance)) continue;
      bank += balance;
      if (durable) {
        std::uint8_t* entry = entries + victims * kJournalEntrySize;
        entry[0] = static_cast<std::uint8_t>(n);
        entry[1] = static_cast<std::uint8_t>(n >> 8);
        std::memcpy(entry + 2, &balance, sizeof balance);
      }
      ++victims;
    }
    Check(bank > 0.0, "no money in the bank");
    ReportLine(log, 4, "The Robbery was successful...");
    Line robber;
    robber.Add(reinterpret_cast<const char*>(alien + 1), alien[0]);
    robber.Add(" cleans out the accounts...");
    ReportLine(log, 4, robber.bytes, robber.size);

    const char* journal_path = nullptr;
    static char user_path[4096];
    std::memcpy(user_path, in_dir("TWUSER.DAT"), std::strlen(path) + 1);
    Journal journal;
    std::uint64_t identity_messages_end = 0;
    if (durable) {
      static char journal_name[4096];
      std::memcpy(journal_name, in_dir("VLTRAX.JNL"), std::strlen(path) + 1);
      journal_path = journal_name;
      CheckLockStillNamed(players, user_path);
      Identity identity;
      int index = 0;
      for (const int fd : {players, messages, news, aliens}) Identify(index++, fd, identity);
      struct stat config_status {};
      Check(stat(in_dir("TWCFIG.DAT"), &config_status) == 0, "stat TWCFIG.DAT");
      identity.device[4] = config_status.st_dev;
      identity.inode[4] = config_status.st_ino;
      IdentifyDirectory(dir, identity);
      ReadBootId(identity.boot_id);
      identity.length[1] = static_cast<std::uint64_t>(ReserveSpace(messages, 2 * victims * kMessageRecordSize));
      Check(identity.length[1] % kMessageRecordSize == 0, "TWSMF.DAT ends in a partial record");
      identity_messages_end = identity.length[1];
      ReserveSpace(news, 4 * kNewsRecordSize);
      journal = WriteJournal(dir, journal_path, identity, entries, victims);
      std::free(entries);
    }
    // The fewest calls know where each append ends from the last: a write lease on TWSMF.DAT,
    // whose break would say that another program opened it, proves that no other bytes came.
    std::uint64_t messages_end = identity_messages_end;
    if (fewest) {
      Check(fcntl(messages, F_SETSIG, 0) == 0 && fcntl(messages, F_SETLEASE, F_WRLCK) == 0, "F_SETLEASE");
    }
    std::uint32_t reached = 0;

    Real48 total;
    std::uint8_t pair[2 * kMessageRecordSize];
    for (unsigned n = 1; n <= player_count; ++n) {
      PreadExactly(players, player, sizeof player, player_at(n));
      if (!Eligible(player, balance)) continue;
      const Share cut = TakeShare(balance, 25 / 100.0);
      const double left = cut.balance_left;
      if (durable) std::memcpy(journal.state + 4, &reached, sizeof reached);  // one before this victim
      PwriteExactly(players, &left, sizeof left, player_at(n) + static_cast<off_t>(kBankBalanceOffset));
      ++reached;
      if (durable) std::memcpy(journal.state, &reached, sizeof reached);
      total = AddTaken(total, cut.taken);

      char amount[32];
      const std::size_t amount_size = CreditsText(DecodeReal48(cut.taken), amount);
      std::size_t name_size = player[0];
      while (name_size > 0 && player[name_size] == ' ') --name_size;
      Line line;
      line.Add("Taking ");
      line.Add(amount, amount_size);
      line.Add(" credits from ");
      line.Add(reinterpret_cast<const char*>(player + 1), name_size);
      line.Add("...");
      ReportLine(log, 6, line.bytes, line.size);

      Line text;
      text.Add("~2");
      text.Add(amount, amount_size);
      text.Add("~c Credits were stolen from your account at the Galactic Bank.");
      std::memset(pair, 0, sizeof pair);
      for (const int follow_up : {0, 1}) {
        std::uint8_t* message = pair + follow_up * kMessageRecordSize;
        if (follow_up == 0) {
          PutCounted(message + kMessageText.offset, kMessageText.capacity, text.bytes, text.size);
        } else {
          static const char kSorry[] = "~cSorry, but we are not a member of the FDIC.";
          PutCounted(message + kMessageText.offset, kMessageText.capacity, kSorry, sizeof kSorry - 1);
        }
        message[kToPlayerOffset] = static_cast<std::uint8_t>(n);
        message[kToPlayerOffset + 1] = static_cast<std::uint8_t>(n >> 8);
        message[kMessageCodeOffset] = follow_up == 0 ? 0xFC : 0;
        message[kMessageCodeOffset + 1] = follow_up == 0 ? 0xFF : 0;
        PutCounted(message + kMessageTime.offset, kMessageTime.capacity, SecondStamp(), 11);
        PutCounted(message + kMessageDate.offset, kMessageDate.capacity, game_date.data(), game_date.size());
      }
      if (durable) std::memcpy(journal.state + 8, &reached, sizeof reached);  // messages in flight
      Append(messages, pair, sizeof pair);
      if (fewest) {
        messages_end += sizeof pair;
        StorePosition(journal, reached - 1, messages_end, static_cast<std::uint32_t>(shown));
      } else if (durable) {
        StorePosition(journal, reached - 1, AppendedEnd(messages, kMessageRecordSize), static_cast<std::uint32_t>(shown));
      }
      if (durable && reached % kVictimsPerMark == 0 && reached != victims) MarkDurable(journal, players, messages, reached);
    }
    if (fewest) Check(fcntl(messages, F_SETLEASE, F_UNLCK) == 0, "F_SETLEASE");
    // The robber's credits with the loot.
    Real48 credits;
    std::memcpy(credits.bytes.data(), alien + kCreditsOffset, kReal48Size);
    const double sum = DecodeReal48(credits) + DecodeReal48(total);
    const Real48 paid = ToReal48(sum > kCreditsCap ? kCreditsCap : sum);
    PwriteExactly(aliens, paid.bytes.data(), kReal48Size, sizeof alien + kCreditsOffset);
    char total_text[32];
    const std::size_t total_size = CreditsText(DecodeReal48(total), total_text);
    const std::string robber_name = TrimmedRight(std::string(reinterpret_cast<const char*>(alien + 1), alien[0]));
    if (durable) {
      CheckLockStillNamed(players, user_path);
      const int files[] = {players, messages, aliens};
      Commit(journal, files, 3);
    }

    if (durable) {
      const off_t end = lseek(news, 0, SEEK_END);
      Check(end >= 0 && end % static_cast<off_t>(kNewsRecordSize) == 0, "TWOPENG.DAT ends in a partial record");
    }
    AppendNews(news, robber_name, game_date, total_text, total_size);
    if (durable) {
      AppendedEnd(news, kNewsRecordSize);
      PublishHistory(dir, begun, game_date, robber_name, victims, total_text, total_size);
      FinishDurably(dir, journal_path, news);
    }
    Line line;
    line.Add("A total of ");
    line.Add(total_text, total_size);
    line.Add(" credits were stolen...");
    ReportLine(log, 4, line.bytes, line.size);
    ReportLine(log, 0, "VAULTRAX run is complete...");
  }

  close(aliens);
  close(players);
  close(messages);
  close(news);
  WriteExactly(log, "\r\n", 2);
  close(log);
  return 0;
}
