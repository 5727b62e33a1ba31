// The benchmark's yardstick: only the zlib work of packing and unpacking, with the same library,
// the same zlib parameters and the same buffer sizes as the programs, and nothing else (no
// streams, no progress, no locks, no checks beyond zlib's results).
//
//   reference pack    in.xml out.zxm   read 61,440 at a time, deflate (level 9, window 15,
//                                      memory level 8) into 65,536, write each full buffer
//   reference unpack1 in.zxm out.xml   one inflate pass: read 65,536 at a time after the
//                                      4-byte header, inflate into 61,440, write each chunk
//   reference unpack3 in.zxm out.xml   three passes, as the unpacker makes them: two that
//                                      decode into an 8,192-byte scratch buffer and discard,
//                                      each followed by a rewind, then the pass of unpack1
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kReadChunk = 61440;  // the block copy's chunk
constexpr int kZBuffer = 65536;    // the zlib streams' buffer
constexpr int kScratch = 8192;     // the measuring passes' scratch buffer
constexpr off_t kHeaderSize = 4;

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

ssize_t ReadSome(int fd, unsigned char* buffer, size_t count) {
  const ssize_t got = read(fd, buffer, count);
  if (got < 0) Die("read");
  return got;
}

void WriteAll(int fd, const unsigned char* buffer, size_t count) {
  while (count > 0) {
    const ssize_t put = write(fd, buffer, count);
    if (put <= 0) Die("write");
    buffer += put;
    count -= static_cast<size_t>(put);
  }
}

void Pack(int in, int out) {
  static const unsigned char header[kHeaderSize] = {0, 0, 0, 0};
  WriteAll(out, header, sizeof header);
  std::vector<unsigned char> chunk(kReadChunk), buffer(kZBuffer);
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Die("deflateInit2");
  z.next_out = buffer.data();
  z.avail_out = kZBuffer;
  for (;;) {
    const ssize_t got = ReadSome(in, chunk.data(), kReadChunk);
    z.next_in = chunk.data();
    z.avail_in = static_cast<uInt>(got);
    const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    int result;
    do {
      result = deflate(&z, flush);
      if (result < 0 && result != Z_BUF_ERROR) Die("deflate");
      if (z.avail_out == 0 || (result == Z_STREAM_END && z.avail_out < kZBuffer)) {
        WriteAll(out, buffer.data(), kZBuffer - z.avail_out);
        z.next_out = buffer.data();
        z.avail_out = kZBuffer;
      }
    } while (z.avail_in != 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    if (got == 0) break;
  }
  deflateEnd(&z);
}

// One inflate pass from the start of the zlib stream. With out < 0 the output goes to a scratch
// buffer of kScratch bytes and is discarded; otherwise to chunks of kReadChunk, each written.
void InflatePass(int in, int out, z_stream& z, std::vector<unsigned char>& input) {
  if (lseek(in, kHeaderSize, SEEK_SET) != kHeaderSize) Die("lseek");
  if (inflateReset(&z) != Z_OK) Die("inflateReset");
  const size_t out_size = out < 0 ? kScratch : kReadChunk;
  std::vector<unsigned char> output(out_size);
  z.avail_in = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(out_size);
    while (z.avail_out > 0 && result != Z_STREAM_END) {
      if (z.avail_in == 0) {
        const ssize_t got = ReadSome(in, input.data(), kZBuffer);
        if (got == 0) Die("the zlib stream is cut short");
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(got);
      }
      result = inflate(&z, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END) Die("inflate");
    }
    if (out >= 0) WriteAll(out, output.data(), out_size - z.avail_out);
  }
}

void Unpack(int in, int out, int passes) {
  std::vector<unsigned char> input(kZBuffer);
  z_stream z{};
  if (inflateInit2(&z, 15) != Z_OK) Die("inflateInit2");
  for (int pass = 1; pass < passes; ++pass) InflatePass(in, -1, z, input);
  InflatePass(in, out, z, input);
  inflateEnd(&z);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s pack|unpack1|unpack3 input output\n", argv[0]);
    return 2;
  }
  const int in = open(argv[2], O_RDONLY);
  if (in < 0) Die(argv[2]);
  const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) Die(argv[3]);
  if (std::strcmp(argv[1], "pack") == 0) {
    Pack(in, out);
  } else if (std::strcmp(argv[1], "unpack1") == 0) {
    Unpack(in, out, 1);
  } else if (std::strcmp(argv[1], "unpack3") == 0) {
    Unpack(in, out, 3);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  if (close(out) != 0) Die("close");
  close(in);
  return 0;
}
