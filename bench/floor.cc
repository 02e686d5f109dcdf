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
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/floor_durability.h"
#include "bench/floor_io.h"
#include "calendar/calendar.h"
#include "driver/banner.h"
#include "gamedata/records.h"
#include "gamedata/robbery_share.h"
#include "text/real48.h"

namespace {

using namespace vaultrax;
using namespace vaultrax::floor;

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

// What the night knows and holds open.
struct Night {
  const char* dir = nullptr;
  bool durable = false;
  bool fewest = false;
  unsigned player_count = 0;
  std::string date;  // as the log heads it
  char begun[64] = {};
  int aliens = -1, players = -1, messages = -1, news = -1, log = -1;
  std::uint8_t alien[kAlienRecordSize] = {};
  std::size_t victims = 0;
  std::uint8_t* entries = nullptr;  // the journal's, gathered in the count
  std::string user_path, journal_path;
  Journal journal;
  std::uint64_t messages_end = 0;
  Real48 total;

  std::string InDir(const char* name) const { return std::string(dir) + "/" + name; }
};

off_t PlayerAt(unsigned n) { return static_cast<off_t>(n) * kPlayerRecordSize; }

// The banner: a few lines of fixed text, in one write.
void ShowBanner() {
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
}

// The configuration, the banner, the files, the lock and the log's heading.
void OpenNight(Night& night) {
  std::uint8_t config[kConfigRecordSize];
  const int config_fd = open(night.InDir("TWCFIG.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  Check(config_fd >= 0, "TWCFIG.DAT");
  PreadExactly(config_fd, config, sizeof config, 0);
  close(config_fd);
  night.player_count = config[kPlayerRecordCountOffset] | config[kPlayerRecordCountOffset + 1] << 8;
  night.date = ShortGameDate(static_cast<std::int16_t>(config[kGameDayOffset] | config[kGameDayOffset + 1] << 8));
  IsoTime(night.begun, sizeof night.begun);
  ShowBanner();

  night.aliens = open(night.InDir("ALIENS.DAT").c_str(), O_RDWR | O_CLOEXEC);
  night.players = open(night.InDir("TWUSER.DAT").c_str(), O_RDWR | O_CLOEXEC);
  night.messages = OpenOrCreate(night.InDir("TWSMF.DAT").c_str(), O_RDWR | O_APPEND);
  night.news = OpenOrCreate(night.InDir("TWOPENG.DAT").c_str(), O_RDWR | O_APPEND);
  night.log = OpenOrCreate("VLTRAX.LOG", O_WRONLY | O_APPEND);
  Check(night.aliens >= 0 && night.players >= 0 && night.messages >= 0 && night.news >= 0 && night.log >= 0, "open");
  if (night.durable) {
    Check(flock(night.players, LOCK_EX | LOCK_NB) == 0, "flock");
    LookForOtherLocks(night.players);
    for (const int fd : {night.aliens, night.players, night.messages, night.news}) LookAtAttributes(fd);
  }
  Line heading;
  heading.Add(SecondStamp(), 11);
  heading.Add(" - ", 3);
  heading.Add(night.date.data(), night.date.size());
  heading.Add("\r\n\r\n", 4);
  WriteExactly(night.log, heading.bytes, heading.size);
}

// The money count, the only pass before the first write: the victims and, for the journal,
// their entries.
void CountVictims(Night& night) {
  if (night.durable) {
    night.entries = static_cast<std::uint8_t*>(std::calloc(night.player_count + 1, kJournalEntrySize));
    Check(night.entries != nullptr, "calloc");
  }
  // The fewest calls read the count's records 64 a read.
  constexpr unsigned kPlayersARead = 64;
  static std::uint8_t block[kPlayersARead * kPlayerRecordSize];
  std::uint8_t player[kPlayerRecordSize];
  double balance;
  double bank = 0.0;
  for (unsigned n = 1; n <= night.player_count; ++n) {
    const std::uint8_t* counted = player;
    if (!night.fewest) {
      PreadExactly(night.players, player, sizeof player, PlayerAt(n));
    } else {
      const unsigned in_block = (n - 1) % kPlayersARead;
      if (in_block == 0) {
        const unsigned records = std::min(night.player_count - n + 1, kPlayersARead);
        PreadExactly(night.players, block, records * kPlayerRecordSize, PlayerAt(n));
      }
      counted = block + in_block * kPlayerRecordSize;
    }
    if (!Eligible(counted, balance)) continue;
    bank += balance;
    if (night.durable) {
      std::uint8_t* entry = night.entries + night.victims * kJournalEntrySize;
      entry[0] = static_cast<std::uint8_t>(n);
      entry[1] = static_cast<std::uint8_t>(n >> 8);
      std::memcpy(entry + 2, &balance, sizeof balance);
    }
    ++night.victims;
  }
  Check(bank > 0.0, "no money in the bank");
}

// Before the first record write: what the journal acts on, the appends' room, the journal.
void PlanDurably(Night& night) {
  night.journal_path = night.InDir("VLTRAX.JNL");
  CheckLockStillNamed(night.players, night.user_path.c_str());
  Identity identity;
  int index = 0;
  for (const int fd : {night.players, night.messages, night.news, night.aliens}) Identify(index++, fd, identity);
  struct stat config_status {};
  Check(stat(night.InDir("TWCFIG.DAT").c_str(), &config_status) == 0, "stat TWCFIG.DAT");
  identity.device[4] = config_status.st_dev;
  identity.inode[4] = config_status.st_ino;
  IdentifyDirectory(night.dir, identity);
  ReadBootId(identity.boot_id);
  identity.length[1] = static_cast<std::uint64_t>(ReserveSpace(night.messages, 2 * night.victims * kMessageRecordSize));
  Check(identity.length[1] % kMessageRecordSize == 0, "TWSMF.DAT ends in a partial record");
  night.messages_end = identity.length[1];
  ReserveSpace(night.news, 4 * kNewsRecordSize);
  night.journal = WriteJournal(night.dir, night.journal_path.c_str(), identity, night.entries, night.victims);
  std::free(night.entries);
}

// A victim's two messages, as one write.
void MessagePair(std::uint8_t (&pair)[2 * kMessageRecordSize], unsigned n, const char* amount, std::size_t amount_size,
                 const std::string& date) {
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
    PutCounted(message + kMessageDate.offset, kMessageDate.capacity, date.data(), date.size());
  }
}

// One victim: the balance, the line, the messages and where they landed.
void RobVictim(Night& night, unsigned n, const std::uint8_t* player, double balance, std::uint32_t& reached) {
  const Share cut = TakeShare(balance, 25 / 100.0);
  const double left = cut.balance_left;
  if (night.durable) std::memcpy(night.journal.state + 4, &reached, sizeof reached);  // one before this victim
  PwriteExactly(night.players, &left, sizeof left, PlayerAt(n) + static_cast<off_t>(kBankBalanceOffset));
  ++reached;
  if (night.durable) std::memcpy(night.journal.state, &reached, sizeof reached);
  night.total = AddTaken(night.total, cut.taken);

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
  ReportLine(night.log, 6, line.bytes, line.size);

  std::uint8_t pair[2 * kMessageRecordSize];
  MessagePair(pair, n, amount, amount_size, night.date);
  if (night.durable) std::memcpy(night.journal.state + 8, &reached, sizeof reached);  // messages in flight
  Append(night.messages, pair, sizeof pair);
  if (night.fewest) {
    night.messages_end += sizeof pair;
    StorePosition(night.journal, reached - 1, night.messages_end, static_cast<std::uint32_t>(shown));
  } else if (night.durable) {
    StorePosition(night.journal, reached - 1, AppendedEnd(night.messages, kMessageRecordSize),
                  static_cast<std::uint32_t>(shown));
  }
  if (night.durable && reached % kVictimsPerMark == 0 && reached != night.victims) {
    MarkDurable(night.journal, night.players, night.messages, reached);
  }
}

// The robbery pass. The fewest calls know where each append ends from the last: a write lease
// on TWSMF.DAT, whose break would say that another program opened it, proves that no other
// bytes came.
void RobVictims(Night& night) {
  if (night.fewest) {
    Check(fcntl(night.messages, F_SETSIG, 0) == 0 && fcntl(night.messages, F_SETLEASE, F_WRLCK) == 0, "F_SETLEASE");
  }
  std::uint32_t reached = 0;
  std::uint8_t player[kPlayerRecordSize];
  double balance;
  for (unsigned n = 1; n <= night.player_count; ++n) {
    PreadExactly(night.players, player, sizeof player, PlayerAt(n));
    if (Eligible(player, balance)) RobVictim(night, n, player, balance, reached);
  }
  if (night.fewest) Check(fcntl(night.messages, F_SETLEASE, F_UNLCK) == 0, "F_SETLEASE");
}

// The robber's credits with the loot, the commit, the news, the history's line, the end.
void EndRobbery(Night& night) {
  Real48 credits;
  std::memcpy(credits.bytes.data(), night.alien + kCreditsOffset, kReal48Size);
  const double sum = DecodeReal48(credits) + DecodeReal48(night.total);
  const Real48 paid = ToReal48(sum > kCreditsCap ? kCreditsCap : sum);
  PwriteExactly(night.aliens, paid.bytes.data(), kReal48Size, kAlienRecordSize + kCreditsOffset);
  char total_text[32];
  const std::size_t total_size = CreditsText(DecodeReal48(night.total), total_text);
  const std::string robber = TrimmedRight(std::string(reinterpret_cast<const char*>(night.alien + 1), night.alien[0]));
  if (night.durable) {
    CheckLockStillNamed(night.players, night.user_path.c_str());
    const int files[] = {night.players, night.messages, night.aliens};
    Commit(night.journal, files, 3);
    const off_t end = lseek(night.news, 0, SEEK_END);
    Check(end >= 0 && end % static_cast<off_t>(kNewsRecordSize) == 0, "TWOPENG.DAT ends in a partial record");
  }
  AppendNews(night.news, robber, night.date, total_text, total_size);
  if (night.durable) {
    AppendedEnd(night.news, kNewsRecordSize);
    PublishHistory(night.dir, night.begun, night.date, robber, night.victims, total_text, total_size);
    FinishDurably(night.dir, night.journal_path.c_str(), night.news);
  }
  Line line;
  line.Add("A total of ");
  line.Add(total_text, total_size);
  line.Add(" credits were stolen...");
  ReportLine(night.log, 4, line.bytes, line.size);
  ReportLine(night.log, 0, "VAULTRAX run is complete...");
}

void Rob(Night& night) {
  ReportLine(night.log, 2, "Attempting to rob the Galactic Bank...");
  PreadExactly(night.aliens, night.alien, sizeof night.alien, sizeof night.alien);
  CountVictims(night);
  ReportLine(night.log, 4, "The Robbery was successful...");
  Line robber;
  robber.Add(reinterpret_cast<const char*>(night.alien + 1), night.alien[0]);
  robber.Add(" cleans out the accounts...");
  ReportLine(night.log, 4, robber.bytes, robber.size);
  night.user_path = night.InDir("TWUSER.DAT");
  if (night.durable) PlanDurably(night);
  RobVictims(night);
  EndRobbery(night);
}

}  // namespace

int main(int argc, char** argv) {
  const bool robbery = argc >= 3 && std::strcmp(argv[1], "robbery") == 0;
  const bool idle = argc == 3 && std::strcmp(argv[1], "idle") == 0;
  Night night;
  night.fewest = robbery && argc == 4 && std::strcmp(argv[3], "fewest") == 0;
  night.durable = night.fewest || (robbery && argc == 4 && std::strcmp(argv[3], "durable") == 0);
  if (!idle && !(robbery && (argc == 3 || night.durable))) {
    std::fprintf(stderr, "usage: vaultrax_floor robbery DIR [durable|fewest] | vaultrax_floor idle DIR\n");
    return 2;
  }
  night.dir = argv[2];
  OpenNight(night);
  ReportLine(night.log, 0, "Checking Day...");
  if (idle) {
    ReportLine(night.log, 0, "No Robberies will take place today...");
  } else {
    Rob(night);
  }
  for (const int fd : {night.aliens, night.players, night.messages, night.news}) close(fd);
  WriteExactly(night.log, "\r\n", 2);
  close(night.log);
  return 0;
}
