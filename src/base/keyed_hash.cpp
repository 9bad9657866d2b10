/*
 * Computes SipHash-2-4 and keeps the one key that the process hashes with. The key is drawn when
 * first asked for, from the kernel or else from clocks, process id and addresses mixed by the same
 * hash. A key set later replaces it in place, so that has to happen before any table is built that
 * must use it.
 */
#include "base/keyed_hash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vexlor {
namespace {

// memcpy allows any alignment, and the swap makes big-endian machines read the same little-endian
// word, so hashes agree across both.
uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  // Two rounds per word are the "2" in SipHash-2-4; the word enters v3 before them and v0 after.
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// The static is initialised once, on the first call, even when that call comes from
// setProcessHashKey.
HashKey& keyStorage() {
  static HashKey key = drawHashKey();
  return key;
}

// Either source may deliver fewer bytes than asked or be interrupted by a signal, so both loops go
// on from `got`. The second source starts over at zero.
bool readRandom(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < size) {
    const ssize_t r = getrandom(p + got, size - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == size) return true;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  got = 0;
  while (got < size) {
    const ssize_t r = read(fd, p + got, size - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return got == size;
}

}  // namespace

uint64_t sipHash24(const HashKey& key, std::string_view data) {
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const char* p = data.data();
  const size_t whole = data.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) s.absorb(load64(p + i));
  // The last word holds the length's low byte on top and up to seven leftover bytes below. For 11
  // bytes, `whole` is 8, the top byte is 11 and three bytes fill shifts 0, 8 and 16.
  uint64_t last = static_cast<uint64_t>(data.size()) << 56;
  for (size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * (i - whole));
  }
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

HashKey drawHashKey() {
  HashKey key;
  if (readRandom(&key, sizeof key)) return key;
  // No random source: what differs between runs and cannot be read from the page.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const uint64_t seeds[4] = {static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec),
                             static_cast<uint64_t>(wall.tv_nsec) ^ static_cast<uint64_t>(getpid()),
                             reinterpret_cast<uintptr_t>(&key),
                             reinterpret_cast<uintptr_t>(&drawHashKey)};
  const std::string_view bytes(reinterpret_cast<const char*>(seeds), sizeof seeds);
  // Two different fixed keys make two unlike halves from the same seeds. processHashKey cannot
  // serve here, since this may be running inside its initialisation.
  key.k0 = sipHash24(HashKey{1, 2}, bytes);
  key.k1 = sipHash24(HashKey{3, 4}, bytes);
  return key;
}

const HashKey& processHashKey() { return keyStorage(); }

void setProcessHashKey(const HashKey& key) { keyStorage() = key; }

}  // namespace vexlor
