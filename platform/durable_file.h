// What a night needs to survive a kill or a power cut: files written and
// removed so that they are on the disk when the call returns, descriptors
// flushed, space reserved ahead, and a file cut back to a length. Each goes
// through the file changes chosen for the run (file_changes.h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"

namespace vaultrax::platform {

// Writes the pieces, one after the other, to temp_name, then zeros up to
// size (0: none), flushes it, renames it to dos_name and flushes the
// directory: dos_name holds either its old content or all of it.
int PublishFile(const std::string& temp_name, const std::string& dos_name, Pieces pieces, std::uint64_t size = 0);
// Removes the file and flushes the directory; kFileNotFound when it is not there.
int RemoveFileDurably(const std::string& dos_name);
// The whole content of a regular file, at most max_size bytes: a larger one
// is kDiskReadError before a byte of it is read.
int ReadWholeFile(const std::string& dos_name, std::size_t max_size, std::vector<std::uint8_t>& bytes);

// fsync of an open file.
int SyncRecordFile(RecordFile& file);
// fdatasync: its data, and its length where that changed.
int SyncRecordFileData(RecordFile& file);
// A range of the file as shared memory (FileChanges::MapShared).
int MapFileShared(RecordFile& file, std::uint64_t offset, std::size_t length, std::span<std::uint8_t>& mapping);
// The whole pages of part of such a mapping no longer kept resident
// (FileChanges::GiveBackMapped).
void GiveBackMappedPages(std::span<std::uint8_t> part);
// The file cut back (or grown) to length.
int TruncateRecordFile(RecordFile& file, std::uint64_t length);
// Holds the file against other programs for a cut: kIoOk once none has it
// open, and then any that opens it waits until ReleaseWriters, so that a
// length asked after this is the length the cut meets. kSharingViolation,
// no failure, where that cannot be had. Held for as short as can be: each
// program that opens the file meanwhile waits, and the holder is sent a
// SIGIO, which is quieted here.
int HoldAgainstWriters(RecordFile& file);
int ReleaseWriters(RecordFile& file);

// Reserves length bytes after offset without changing the file's length,
// so that a full disk shows here and not halfway through the writes. A file
// system that cannot reserve is no failure.
int ReserveSpace(RecordFile& file, std::uint64_t offset, std::uint64_t length);
// The same after the file's end, for length bytes at most. Where they
// would pass the file-size limit, exact() is asked for the bytes that will
// be written and those are reserved instead: only then is it worked out.
int ReserveTextSpace(RecordFile& file, std::uint64_t length, const std::function<std::uint64_t()>& exact);
// Whether a write in place may reach end: a file-size limit below it fails
// as a reservation would.
int CheckWritableUpTo(RecordFile& file, std::uint64_t end);

}  // namespace vaultrax::platform
