// The single steps of the body pipeline run alone over a file, as baselines
// for bench/pipeline_bench.sh: what zlib and OpenSSL do without Quillbox
// around them.
//
//   pipeline_baselines deflate IN OUT   zlib stream, level 6
//   pipeline_baselines inflate IN OUT   zlib stream back
//   pipeline_baselines rc4 IN OUT       RC4 with a 16-byte key
//   pipeline_baselines gcm IN OUT       AES-256-GCM per 64 KiB block, a nonce and tag each
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t blockSize = 64 * 1024;

void writeAll(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n <= 0) {
      std::perror("write");
      std::exit(1);
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

int runZlib(int in, int out, bool compress) {
  z_stream stream{};
  if ((compress ? deflateInit(&stream, 6) : inflateInit(&stream)) != Z_OK) {
    return 1;
  }
  std::vector<unsigned char> input(blockSize), output(4 * blockSize);
  int result = Z_OK;
  for (;;) {
    const ssize_t got = read(in, input.data(), input.size());
    if (got < 0) {
      return 1;
    }
    const bool last = got == 0;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      result =
          compress ? deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH) : inflate(&stream, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        std::fprintf(stderr, "zlib: %s\n", stream.msg ? stream.msg : "error");
        return 1;
      }
      writeAll(out, output.data(), output.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (last || result == Z_STREAM_END) {
      break;
    }
  }
  compress ? deflateEnd(&stream) : inflateEnd(&stream);
  return 0;
}

int runRc4(int in, int out) {
  OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(context, "legacy");
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(context, "RC4", nullptr);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  if (legacy == nullptr || rc4 == nullptr ||
      EVP_EncryptInit_ex2(cipher, rc4, key, nullptr, nullptr) != 1) {
    std::fprintf(stderr, "no RC4\n");
    return 1;
  }
  std::vector<unsigned char> input(blockSize), output(blockSize);
  for (;;) {
    const ssize_t got = read(in, input.data(), input.size());
    if (got <= 0) {
      break;
    }
    int length = 0;
    EVP_EncryptUpdate(cipher, output.data(), &length, input.data(), static_cast<int>(got));
    writeAll(out, output.data(), static_cast<size_t>(length));
  }
  EVP_CIPHER_CTX_free(cipher);
  EVP_CIPHER_free(rc4);
  OSSL_PROVIDER_unload(legacy);
  OSSL_LIB_CTX_free(context);
  return 0;
}

// The bare cipher of a sealed body: no segment bookkeeping, no associated data.
int runGcm(int in, int out) {
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  if (EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, key, nullptr) != 1) {
    std::fprintf(stderr, "no AES-256-GCM\n");
    return 1;
  }
  std::vector<unsigned char> input(blockSize), output(blockSize + 16);
  unsigned char nonce[12] = {};
  for (unsigned counter = 0;; ++counter) {
    const ssize_t got = read(in, input.data(), input.size());
    if (got <= 0) {
      break;
    }
    std::memcpy(nonce, &counter, sizeof counter);
    int length = 0;
    int tail = 0;
    EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(cipher, output.data(), &length, input.data(), static_cast<int>(got));
    EVP_EncryptFinal_ex(cipher, output.data() + length, &tail);
    EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, 16, output.data() + got);
    writeAll(out, output.data(), static_cast<size_t>(got) + 16);
  }
  EVP_CIPHER_CTX_free(cipher);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s deflate|inflate|rc4|gcm IN OUT\n", argv[0]);
    return 2;
  }
  const int in = open(argv[2], O_RDONLY);
  const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    std::perror("open");
    return 1;
  }
  const std::string step = argv[1];
  if (step == "deflate" || step == "inflate") {
    return runZlib(in, out, step == "deflate");
  }
  if (step == "rc4") {
    return runRc4(in, out);
  }
  if (step == "gcm") {
    return runGcm(in, out);
  }
  return 2;
}
