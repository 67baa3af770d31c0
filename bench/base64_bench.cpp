// Base64 throughput over a 64 MiB file, fed as the body pipeline feeds it:
// the encoder in 4096-byte blocks with lines of 74, the decoder one received
// line (74 characters and CR LF) at a time. Each through the per-byte calls
// and through the block path. MB/s are of file bytes (64 MiB each way).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mail/Converter.h"

namespace {

constexpr size_t fileSize = size_t{64} << 20;
constexpr size_t readBlock = 4096;
constexpr int32_t lineLength = 74;

const std::string& fileBytes() {
  static const std::string bytes = [] {
    std::string data(fileSize, '\0');
    std::mt19937_64 random(74);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t value = random();
      std::memcpy(&data[i], &value, 8);
    }
    return data;
  }();
  return bytes;
}

const std::string& bodyText() {
  static const std::string text = [] {
    const std::string& bytes = fileBytes();
    std::string out(qb::base64EncodeBound(bytes.size(), lineLength), '\0');
    qb::Base64Encoder encoder(lineLength);
    encoder.attach(out.data());
    encoder.putBlock(bytes.data(), bytes.size());
    encoder.finish();
    out.resize(static_cast<size_t>(encoder.outLength));
    return out + "\r\n";
  }();
  return text;
}

template <bool block>
void encode74(benchmark::State& state) {
  const std::string& bytes = fileBytes();
  std::vector<char> out(qb::base64EncodeBound(readBlock, lineLength));
  for (auto _ : state) {
    qb::Base64Encoder encoder(lineLength);
    size_t total = 0;
    for (size_t at = 0; at < bytes.size(); at += readBlock) {
      encoder.attach(out.data());
      const size_t length = std::min(readBlock, bytes.size() - at);
      if constexpr (block) {
        encoder.putBlock(bytes.data() + at, length);
      } else {
        for (size_t i = 0; i < length; ++i) {
          encoder.put(static_cast<unsigned char>(bytes[at + i]));
        }
      }
      total += static_cast<size_t>(encoder.outLength);
      benchmark::DoNotOptimize(out.data());
    }
    encoder.attach(out.data());
    encoder.finish();
    benchmark::DoNotOptimize(total += static_cast<size_t>(encoder.outLength));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize));
}

template <bool block>
void decodeLines(benchmark::State& state) {
  const std::string& text = bodyText();
  constexpr size_t lineWithEnd = lineLength + 2;
  std::vector<char> out(qb::base64DecodeBound(lineWithEnd));
  for (auto _ : state) {
    qb::Base64Decoder decoder;
    size_t total = 0;
    for (size_t at = 0; at < text.size(); at += lineWithEnd) {
      decoder.attach(out.data());
      const size_t length = std::min(lineWithEnd, text.size() - at);
      if constexpr (block) {
        decoder.putBlock(text.data() + at, length);
      } else {
        for (size_t i = 0; i < length; ++i) {
          decoder.put(static_cast<unsigned char>(text[at + i]));
        }
      }
      total += static_cast<size_t>(decoder.outLength);
      benchmark::DoNotOptimize(out.data());
    }
    if (total != fileSize) {
      state.SkipWithError("decoded size differs from the file");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize));
}

BENCHMARK(encode74<true>)->Name("Base64Encode74/block")->Unit(benchmark::kMillisecond);
BENCHMARK(encode74<false>)->Name("Base64Encode74/perByte")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeLines<true>)->Name("Base64DecodeLines/block")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeLines<false>)->Name("Base64DecodeLines/perByte")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
