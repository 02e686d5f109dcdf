// TWUSER.DAT and ALIENS.DAT, read and written by record number. Each
// routine succeeds or ends the run with the file's exit code.
#pragma once

#include <cstdint>
#include <span>

#include "gamedata/records.h"

namespace vaultrax {

void OpenAlienFile();
void OpenPlayerFile();
void CloseAlienFile();
void ClosePlayerFile();

void ReadAlien(std::uint16_t n, AlienRecord& alien);
void ReadPlayer(std::uint16_t n, PlayerRecord& player);
// Players n, n + 1, ... in one read; false where the file ends among them,
// and they are to be read one by one with ReadPlayer (see
// ReadNumberedRecords).
bool ReadPlayers(std::uint16_t n, std::span<PlayerRecord> players);
// Only the 8 bytes of BankBalance, or the 6 of Credits, with the contexts of
// a record write: the game keeps any other change made to the record. A
// failed write returns false with its error pending, so that the night can
// first learn from the file whether its bytes landed (PeekPlayerBalance,
// PeekAlienCredits); StopOnFailedWrite then ends the run.
bool TryWritePlayerBalance(std::uint16_t n, const PlayerRecord& player);
bool TryWriteAlienCredits(std::uint16_t n, const AlienRecord& alien);
bool PeekPlayerBalance(std::uint16_t n, std::span<std::uint8_t, 8> balance);
bool PeekAlienCredits(std::uint16_t n, Real48& credits);
[[noreturn]] void StopOnFailedWrite(std::uint16_t n);
// Before the night's first write: a file-size limit that the balance of
// player last_victim or the credits of alien robber would cross ends the
// run here ("RESERVING SPACE, ").
void CheckPlayerWrites(std::uint16_t last_victim);
void CheckAlienWrite(std::uint16_t robber);
// Everything written made durable ("FLUSHING "), or the run ends.
void FlushAlienFile();
void FlushPlayerFile();
// The same for the data and the length alone (fdatasync).
void FlushPlayerData();

}  // namespace vaultrax
