// What a night that survives a crash adds to the floor (floor.cc says what and why).
#include "bench/floor_durability.h"

#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "bench/floor_io.h"

namespace vaultrax::floor {
namespace {

constexpr std::size_t kJournalHeaderSize = 64;
constexpr std::size_t kPositionSize = 16;      // where a victim's messages ended, their second, a check
constexpr std::size_t kPage = 4096;

// The journal's state area: a page of progress, the undo's intents for one step, room for a
// change per victim and a bit per victim, then the victims' positions, whole pages.
std::size_t PositionsAt(std::size_t victims) {
  return kPage + std::min(victims, kVictimsPerMark) * 17 + victims * 13 + (victims + 7) / 8;
}

std::size_t StateSize(std::size_t victims) {
  const std::size_t used = PositionsAt(victims) + victims * kPositionSize;
  return (used + kPage - 1) / kPage * kPage;
}

}  // namespace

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

}  // namespace vaultrax::floor
