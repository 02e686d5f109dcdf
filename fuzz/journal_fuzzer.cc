// The journal reader on any bytes: what it accepts keeps every rule of a
// plan, reads back the same once written again, and its state area is
// either refused or read within its bounds. The scan of appended records
// takes any region apart into whole records and a rest, and never reads
// past what it was given.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "recovery/appended_records.h"
#include "recovery/night_journal.h"

namespace {

using namespace vaultrax;

std::vector<std::uint8_t> Whole(const EncodedJournal& encoded) {
  std::vector<std::uint8_t> bytes;
  for (const auto piece : encoded.Pieces()) bytes.insert(bytes.end(), piece.begin(), piece.end());
  bytes.resize(encoded.size, 0);
  return bytes;
}

void CheckState(std::span<std::uint8_t> area, std::size_t victims, std::uint16_t version) {
  NightState state(area, victims, version);
  if (!state.Valid()) return;
  FUZZ_CHECK(state.Reached() <= victims && state.Durable() <= victims);
  for (std::size_t i = 0; i < state.ChangeCount(); ++i) FUZZ_CHECK(!state.Change(i) || state.Change(i)->index < victims);
  for (std::size_t i = 0; i < std::min(victims, kVictimsPerMark); ++i) state.Intent(i);
  for (std::size_t i = 0; i < victims; ++i) state.LeftAndReported(i);
  if (state.Committed()) {
    for (const std::string& line : state.Commit().news) FUZZ_CHECK(line.size() <= 160);
  }
}

void CheckScan(std::span<const std::uint8_t> region, std::uint64_t start) {
  RecordMatcher matcher;
  matcher.night = [](std::span<const std::uint8_t> record, std::uint64_t, std::span<const std::uint8_t>) {
    return record[0] % 3 == 0;
  };
  matcher.could_be_night = [](std::span<const std::uint8_t> record, const KnownBytes& known, std::uint64_t) {
    return known.Known(0, 1) && record[0] % 2 == 0;
  };
  for (const std::size_t record_size : {std::size_t{182}, std::size_t{186}}) {
    const auto records = ScanAppended(region, start, record_size, matcher);
    std::uint64_t next = start;
    for (const ScannedRecord& record : records) {
      FUZZ_CHECK(record.offset == next && record.size > 0 && record.size <= record_size);
      next += record.size;
    }
    FUZZ_CHECK(next == start + region.size());
    const std::uint64_t end = EndOfGameRecords(records, start);
    FUZZ_CHECK(end >= start && end <= start + region.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // On the heap and exactly sized: a read past the journal is a sanitizer report.
  auto bytes = std::make_unique<std::uint8_t[]>(size);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const std::span<std::uint8_t> journal(bytes.get(), size);
  DecodedJournal decoded;
  if (DecodeJournal(journal, decoded)) {
    FUZZ_CHECK(CheckPlan(decoded.plan));
    const std::vector<std::uint8_t> again = Whole(EncodeJournal(decoded.plan));
    DecodedJournal reread;
    FUZZ_CHECK(DecodeJournal(again, reread));
    FUZZ_CHECK(reread.plan == decoded.plan);
    if (decoded.state_offset != 0) {
      FUZZ_CHECK(decoded.state_offset + decoded.state_size == size);
      CheckState(journal.subspan(decoded.state_offset), decoded.plan.victims.size(), decoded.version);
    }
  }
  vaultrax::fuzz::InputReader input(data, size);
  const std::uint64_t start = input.Uint16();
  CheckScan(std::span<const std::uint8_t>(data, size).subspan(std::min<std::size_t>(size, 2)), start * 2);
  return 0;
}
