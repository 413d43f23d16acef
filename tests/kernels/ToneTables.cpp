/*
 * Supplies the kernel tests with input: tables taken from the real engine, tables of random bytes
 * with a few fixed shapes, and plain random bytes. The random helpers draw from the caller's
 * generator, so repeatable data needs both a fixed seed and an unchanged order of calls.
 */
#include "ToneTables.h"

#include <algorithm>

#include "ImageBkgRemoval.h"

namespace kernels_test {

const std::vector<ToneTable>& EngineToneTables() {
  // Built once, on the first call, because it takes 7 x 200 = 1400 engine set-ups; later callers
  // share the same vector.
  static const std::vector<ToneTable> tables = [] {
    std::vector<ToneTable> all;
    for (const int midTone : {0, 1, 100, 150, 200, 254, 255}) {
      for (int strength = -100; strength <= 100; ++strength) {
        if (strength == 0) continue;
        CImageBkgRemoval engine;
        engine.Create(strength, static_cast<unsigned char>(midTone), 1);
        ToneTable table{};
        std::copy_n(engine.contrastTable(), table.size(), table.begin());
        all.push_back(table);
      }
    }
    // std::unique drops only neighbouring duplicates, so equal tables must first be sorted
    // together.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }();
  return tables;
}

std::vector<ToneTable> ArbitraryToneTables(std::size_t count, std::mt19937& random) {
  std::vector<ToneTable> tables;
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t n = 0; n < count; ++n) {
    ToneTable table{};
    for (std::uint8_t& entry : table) entry = static_cast<std::uint8_t>(byte(random));
    tables.push_back(table);
  }
  ToneTable black{};
  tables.push_back(black);
  ToneTable falling{};
  ToneTable whiteMiddle{};
  for (std::size_t i = 0; i < 256; ++i) {
    falling[i] = static_cast<std::uint8_t>(255 - i);
    // Entries 100 to 139 are white and entry 140 drops back to 140, so the white run does not
    // reach the table's end.
    whiteMiddle[i] = i >= 100 && i < 140 ? 255 : static_cast<std::uint8_t>(i);
  }
  tables.push_back(falling);
  tables.push_back(whiteMiddle);
  return tables;
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(random));
  return bytes;
}

}  // namespace kernels_test
