#include "platform/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

namespace vaultrax::platform {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 % 251);
  return bytes;
}

// A writer blocked on a full pipe comes back early, with what it wrote so
// far, when a signal without SA_RESTART arrives: every signal cuts a write
// short, anywhere in a piece or between two.
TEST(WriteAllGatheredTest, ThePiecesArriveWholeAndInOrderThoughWritesAreCutShort) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  struct sigaction old_action {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old_action), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);

  const std::vector<std::uint8_t> first = Pattern(30000, 1);
  const std::vector<std::uint8_t> second = Pattern(1, 2);
  const std::vector<std::uint8_t> third = Pattern(50001, 3);
  const std::span<const std::uint8_t> pieces[] = {first, {}, second, third};
  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  expected.insert(expected.end(), third.begin(), third.end());

  std::atomic<bool> done = false;
  int result = -2;
  std::thread writer([&] {
    result = WriteAllGathered(ends[1], pieces);
    ::close(ends[1]);
    done = true;
  });
  std::vector<std::uint8_t> received;
  std::uint8_t chunk[700];
  for (;;) {
    if (!done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.insert(received.end(), chunk, chunk + n);
  }
  writer.join();
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &old_action, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace vaultrax::platform
