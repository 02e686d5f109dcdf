// What a night that survives a crash adds to the floor, as floor.cc tells it: the lock and the
// looks at other programs, the journal and its marks, the commit, the history's line and the end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vaultrax::floor {

inline constexpr std::size_t kJournalEntrySize = 14;  // player number, identity, old balance
inline constexpr std::size_t kVictimsPerMark = 4096;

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

void ReadBootId(char (&boot_id)[36]);
// The game directory's device, inode and unique mount id where the kernel has one (0 elsewhere).
void IdentifyDirectory(const char* dir, Identity& identity);
void Identify(int index, int fd, Identity& identity);
void LookForOtherLocks(int fd);
void LookAtAttributes(int fd);
// The name still leads to the locked file.
void CheckLockStillNamed(int locked, const char* name);
// The appends' room, before anything is written; the file's end, from which the night's
// records are known by their place.
off_t ReserveSpace(int fd, std::size_t bytes);
// Where an append to a file opened with O_APPEND landed; it must end at a whole record.
std::uint64_t AppendedEnd(int fd, std::size_t record_size);
void StorePosition(const Journal& journal, std::size_t victim, std::uint64_t end, std::uint32_t second);
Journal WriteJournal(const char* dir, const char* journal_path, const Identity& identity,
                     const std::uint8_t* entries, std::size_t victims);
void MarkDurable(const Journal& journal, int players, int messages, std::uint32_t victims);
void Commit(const Journal& journal, const int* files, int count);
void PublishHistory(const char* dir, const char* begun, const std::string& date, const std::string& robber,
                    std::size_t victims, const char* total, std::size_t total_size);
void FinishDurably(const char* dir, const char* journal_path, int news);

}  // namespace vaultrax::floor
