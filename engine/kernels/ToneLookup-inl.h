// Vector lookup of a 256-entry tone table, for every SIMD target.
//
// Byte shuffles look up 16 entries at a time, so a full table costs 16
// shuffles per vector.  The tables the engine builds are the identity up to
// some tone and white from a higher one, with a short ramp between; only
// that ramp needs the shuffles, and plain compares give the two ends.
//
// Most of those ramps need no lookup at all.  Above the mid-tone m the
// engine's entry is tone + floor((tone - m) x q / g), q being how far the
// white point lies below 255 and g its distance from m; while q < g one
// 16-bit multiply-high by ceil(65536 q / g) gives that floor, and a
// saturating add of it to the tone gives the identity below m and white
// above the white point as well: four arithmetic steps instead of a
// shuffle, a mask and an index step per slice.  Steeper ramps (q >= g,
// strengths of 50 and more at the default mid-tone) go by a multiply-high
// of (tone - m) x 256 by ceil(256 q / g) on the targets that widen their
// bytes for the multiply, where that costs nothing more, and on AVX3 in
// kernels of their own; those 8 fraction bits reproduce most of the
// engine's steep tables.
//
// Everything is read off the table itself when a call is planned, and a
// computed ramp is only used after it has reproduced all 256 entries, so
// any 256 bytes come out exact: an arbitrary table simply has a shuffled
// ramp that spans all of it.
//
// Where whole-vector byte permutations exist (AVX-512 VBMI) no slices are
// needed: four instructions look up any table that has no computed ramp,
// and the colour kernels look up the change to each pixel, made once per
// call, instead of the tone.
//
// Included once per target by SimdKernels.cpp (foreach_target.h).
#if defined(NUV_KERNELS_TONE_LOOKUP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NUV_KERNELS_TONE_LOOKUP_INL_H_
#undef NUV_KERNELS_TONE_LOOKUP_INL_H_
#else
#define NUV_KERNELS_TONE_LOOKUP_INL_H_
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "hwy/highway.h"
#include "kernels/Kernels.h"

#if HWY_ARCH_X86
#include <immintrin.h>
#endif

// The AVX-512 target with byte permutations (VBMI) looks a whole table up
// with two permutations over 128 bytes each and a blend by bit 7: four
// operations for any table, where shuffled slices take several per slice.
#undef NUV_KERNELS_BYTE_PERMUTES
#if HWY_ARCH_X86 && HWY_TARGET == HWY_AVX3_DL
#define NUV_KERNELS_BYTE_PERMUTES 1
#else
#define NUV_KERNELS_BYTE_PERMUTES 0
#endif

// The single-lane scalar target lacks the byte shuffles and wide lanes these
// kernels are made of; it falls back on the scalar reference instead.
#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// x86 shuffles use only bit 7 and the low nibble of an index, which lets a
// running index select a slice with one subtraction per slice; the other
// targets are held to the portable contract (index below 16 or bit 7 set).
#undef NUV_KERNELS_NIBBLE_SHUFFLES
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
#define NUV_KERNELS_NIBBLE_SHUFFLES 1
#else
#define NUV_KERNELS_NIBBLE_SHUFFLES 0
#endif

constexpr std::uint32_t kSliceEntries = 16;
constexpr std::uint32_t kMaxSlices = 256 / kSliceEntries;
// With nibble shuffles an index stays selectable for 128 values, so the
// slices go in groups of eight, each group on its own running index.
constexpr std::uint32_t kSlicesPerGroup = 8;
// Rows run with the slice count fixed at compile time up to this many
// slices (the tables the engine builds for usual mid-tones need at most
// seven), so that the slice loops unroll and the slices stay in registers;
// longer ramps, and every ramp on the other targets, loop over a count
// known at run time.  Each fixed count is one more copy of every kernel.
constexpr std::uint32_t kLongestFixedRamp = NUV_KERNELS_NIBBLE_SHUFFLES ? kSlicesPerGroup : 0;
constexpr std::uint32_t kAnySliceCount = kMaxSlices + 1;
// In the slice-count parameter of the kernels: a computed ramp, no slices.
constexpr std::uint32_t kComputedRamp = kMaxSlices + 2;
// The same: the whole table permuted (NUV_KERNELS_BYTE_PERMUTES only).
constexpr std::uint32_t kWholeTable = kMaxSlices + 3;
// The same: a computed ramp steeper than a tone a step, in kernels of its
// own (NUV_KERNELS_STEEP_KERNELS only).
constexpr std::uint32_t kComputedSteepRamp = kMaxSlices + 4;

constexpr bool isComputedRamp(std::uint32_t slices) {
  return slices == kComputedRamp || slices == kComputedSteepRamp;
}

// How one table splits into identity, ramp and white.
struct ToneRamp {
  std::uint32_t identityEnd;  // tones below map to themselves
  std::uint32_t whiteStart;   // tones from here on map to 255 (1..256)
  std::uint32_t sliceBase;    // tone looked up by entry 0 of slice 0
  std::uint32_t sliceCount;   // slices covering [identityEnd, whiteStart)
  bool computed;              // the ramp is liftedTones(rampBase, rampSteep, rampStep)
  bool rampSteep;
  std::uint8_t rampBase;
  std::uint16_t rampStep;
};

// The ramp's table entries as the shuffles want them, for kSlices slices
// (or for up to 16, counted in `count`, under kAnySliceCount): slice k
// holds entries sliceBase + 16k .. + 15; with nibble shuffles every slice
// but the first of its group holds its difference (XOR) to the slice
// before, because all earlier slices of the group hit as well.  Plain bytes
// (vectors cannot be members on every target), kept in the kernel's own
// frame so that the compiler knows no store to a row changes them.
template <std::uint32_t kSlices>
struct ToneSlices {
  static constexpr std::uint32_t kCapacity =
      kSlices == kAnySliceCount
          ? kMaxSlices
          : (kSlices == 0 || isComputedRamp(kSlices) || kSlices == kWholeTable ? 1 : kSlices);
  // The table itself, and for the colour kernels the change it makes to
  // each luminance l as its two saturated halves: lift[l] = table[l] - l
  // (255 where table[l] is 255) and drop[l] = l - table[l] (255 where it is
  // 0), of which one is always 0; kWholeTable only.
  static constexpr std::size_t kWholeBytes = kSlices == kWholeTable ? 256 : 64;
  std::uint32_t count;
  std::uint8_t sliceBase;
  std::uint8_t identityEnd;
  std::uint8_t whiteLast;  // whiteStart - 1
  std::uint8_t rampBase;
  bool rampSteep;
  std::uint16_t rampStep;
  alignas(16) std::uint8_t entries[kCapacity][kSliceEntries];
  alignas(64) std::uint8_t whole[kWholeBytes];
  alignas(64) std::uint8_t lift[kWholeBytes];
  alignas(64) std::uint8_t drop[kWholeBytes];
  // For the colour kernels: three vectors of colour pixels in memory order
  // (3 x HWY_MAX_BYTES bytes) turn white whole where every byte lies above
  // its channel's entry here (fillPaperFloors says why that is enough);
  // only the colour kernels that test runs of pixels so fill them.
  alignas(64) std::uint8_t paperFloors[3 * HWY_MAX_BYTES];
};

// The x86 targets up to AVX2 widen the bytes of a vector to two vectors
// of 16-bit lanes, multiply those and pack the two products back (a
// product's high half is below 255, so the pack cannot saturate): seven
// operations a vector where the masked form below takes eight.  The zips
// and the pack both work within 128-bit blocks, so on AVX2 too every byte
// comes back to its place, and the planner's check on one 128-bit vector
// holds for it.  Grey rows in cache took 0.039-0.042 ns a byte this way
// against 0.045 masked on SSE4 and SSSE3, 0.026-0.029 against 0.031-0.033
// on AVX2 (its colour rows through the ramp 0.073 against 0.078), in
// alternating runs on the Zen 4 machine; the AVX-512 targets measured the
// same or slower (0.015-0.017 either way) and keep the masks.
#undef NUV_KERNELS_WIDENED_RAMP
#if HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3)
#define NUV_KERNELS_WIDENED_RAMP 1
#else
#define NUV_KERNELS_WIDENED_RAMP 0
#endif

// AVX-512 without byte permutations keeps the masked form for the gentle
// ramps and widens the steep ones, which the masked form cannot compute, in
// kernels of their own (kComputedSteepRamp): the gentle kernels carry no
// test of which form to take.  Without it every steep table was shuffled.
#undef NUV_KERNELS_STEEP_KERNELS
#if HWY_ARCH_X86 && HWY_TARGET == HWY_AVX3
#define NUV_KERNELS_STEEP_KERNELS 1
#else
#define NUV_KERNELS_STEEP_KERNELS 0
#endif

#if NUV_KERNELS_WIDENED_RAMP || NUV_KERNELS_STEEP_KERNELS
// 16-bit lanes of 0..255 narrowed to bytes, block by block: `low` into the
// first half of each 128-bit block, `high` into the second.
HWY_INLINE __m128i packBlocks(__m128i low, __m128i high) {
  return _mm_packus_epi16(low, high);
}
#if HWY_TARGET == HWY_AVX2 || NUV_KERNELS_STEEP_KERNELS
HWY_INLINE __m256i packBlocks(__m256i low, __m256i high) {
  return _mm256_packus_epi16(low, high);
}
#endif
#if NUV_KERNELS_STEEP_KERNELS
HWY_INLINE __m512i packBlocks(__m512i low, __m512i high) {
  return _mm512_packus_epi16(low, high);
}
#endif

// The widened form: the bytes' offsets above `base` zipped into 16-bit
// lanes (as the low byte, or for a steep ramp as the high one), multiplied
// and packed back.
template <class D, class V>
HWY_INLINE V widenedLifts(D d, std::uint8_t base, bool steep, std::uint16_t step, V tones) {
  const hn::Repartition<std::uint16_t, D> dw;
  const V above = hn::SaturatedSub(tones, hn::Set(d, base));
  const auto multiplier = hn::Set(dw, step);
  const V zero = hn::Zero(d);
  const auto low = hn::MulHigh(
      steep ? hn::ZipLower(dw, zero, above) : hn::ZipLower(dw, above, zero), multiplier);
  const auto high = hn::MulHigh(
      steep ? hn::ZipUpper(dw, zero, above) : hn::ZipUpper(dw, above, zero), multiplier);
  return V{packBlocks(low.raw, high.raw)};
}
#endif

// tone + floor((tone - base) x step / 65536), saturated at 255, in every
// lane; below `base` the tone itself.  rampLifts gives the floor alone.
// Ramps that rise by more than a tone a step (white points close to the
// mid-tone: strengths of 50 and more at the default one) take
// floor((tone - base) x 256 x step / 65536) instead, `steep`, in the
// widened form only (the planner leaves the targets without it no steep
// ramp): the zip puts the byte in the high half of its lane, which costs
// nothing.  The masked form multiplies byte lanes as the low and the high
// halves of 16-bit lanes: the high half's product, shifted by 8 too few
// bits, still has its wanted byte in place, and a mask drops the bits
// below it.
template <class D, class V>
HWY_INLINE V rampLifts(D d, std::uint8_t base, bool steep, std::uint16_t step, V tones) {
#if NUV_KERNELS_WIDENED_RAMP
  return widenedLifts(d, base, steep, step, tones);
#else
#if NUV_KERNELS_STEEP_KERNELS
  if (steep) return widenedLifts(d, base, true, step, tones);
#else
  (void)steep;
#endif
  const hn::Repartition<std::uint16_t, D> dw;
  const auto above = hn::BitCast(dw, hn::SaturatedSub(tones, hn::Set(d, base)));
  const auto multiplier = hn::Set(dw, step);
  const auto highByte = hn::Set(dw, 0xFF00);
  const auto lowLift = hn::MulHigh(hn::And(above, hn::Set(dw, 0x00FF)), multiplier);
  const auto highLift = hn::And(hn::MulHigh(hn::And(above, highByte), multiplier), highByte);
  return hn::BitCast(d, hn::Or(lowLift, highLift));
#endif
}

template <class D, class V>
HWY_INLINE V liftedTones(D d, std::uint8_t base, bool steep, std::uint16_t step, V tones) {
  return hn::SaturatedAdd(tones, rampLifts(d, base, steep, step, tones));
}

// Whether liftedTones(base, steep, step) gives every entry of the table,
// checked with the very vector code that will run.
inline bool liftReproducesTable(const std::uint8_t* table, std::uint8_t base, bool steep,
                                std::uint16_t step) {
  const hn::Full128<std::uint8_t> d16;
  const auto iota = hn::Iota(d16, 0);
  for (std::uint32_t start = 0; start < 256; start += kSliceEntries) {
    const auto tones = hn::Add(iota, hn::Set(d16, static_cast<std::uint8_t>(start)));
    const auto lifted = liftedTones(d16, base, steep, step, tones);
    if (!hn::AllTrue(d16, hn::Eq(lifted, hn::LoadU(d16, table + start)))) return false;
  }
  return true;
}

// Finds the mid-tone m and the steps of a computed ramp for a table whose
// entries up to identityEnd - 1 are the identity and from whiteStart on
// 255, if there is one.  With q = 255 - whiteStart >= 2 the first entry
// that leaves the identity lies u = ceil(g / q) above m, g = whiteStart -
// m, which leaves at most two candidates for u; each is tried on the
// table.  A ramp that rises by a tone a step or more (q >= g) goes by 8
// fraction bits (in the widened form, where the target has it), the
// others by 16.
inline bool planComputedRamp(const std::uint8_t* table, ToneRamp& ramp) {
  if (ramp.whiteStart > 253 || ramp.identityEnd >= ramp.whiteStart) return false;
  const std::uint32_t q = 255 - ramp.whiteStart;
  const std::uint32_t span = ramp.whiteStart - ramp.identityEnd;
  const std::uint32_t firstU = (span + q - 2) / (q - 1);
  const std::uint32_t lastU = (span + q - 1) / (q - 1);
  for (std::uint32_t u = firstU == 0 ? 1 : firstU; u <= lastU && u <= ramp.identityEnd; ++u) {
    const std::uint32_t midTone = ramp.identityEnd - u;
    const std::uint32_t g = ramp.whiteStart - midTone;
    const bool steep = q >= g;
    if (steep && !NUV_KERNELS_WIDENED_RAMP && !NUV_KERNELS_STEEP_KERNELS) continue;
    const std::uint32_t scale = steep ? 256U : 65536U;
    const std::uint32_t step = (q * scale + g - 1) / g;
    if (step > 0xFFFF) continue;
    if (liftReproducesTable(table, static_cast<std::uint8_t>(midTone), steep,
                            static_cast<std::uint16_t>(step))) {
      ramp.computed = true;
      ramp.rampBase = static_cast<std::uint8_t>(midTone);
      ramp.rampSteep = steep;
      ramp.rampStep = static_cast<std::uint16_t>(step);
      return true;
    }
  }
  return false;
}

// First tone whose entry differs from the tone itself; 256 for the identity.
inline std::uint32_t identityPrefixEnd(const std::uint8_t* table) {
  const hn::Full128<std::uint8_t> d16;
  const auto step = hn::Iota(d16, 0);
  for (std::uint32_t start = 0; start < 256; start += kSliceEntries) {
    const auto expected = hn::Add(step, hn::Set(d16, static_cast<std::uint8_t>(start)));
    const auto differs = hn::Ne(hn::LoadU(d16, table + start), expected);
    if (!hn::AllFalse(d16, differs)) {
      return start + static_cast<std::uint32_t>(hn::FindFirstTrue(d16, differs));
    }
  }
  return 256;
}

// First tone of the run of 255 entries that ends the table; 256 if the last
// entry is not 255.
inline std::uint32_t whiteSuffixStart(const std::uint8_t* table) {
  const hn::Full128<std::uint8_t> d16;
  const auto white = hn::Set(d16, 0xFF);
  std::uint32_t start = 256;
  while (start > 0 && hn::AllTrue(d16, hn::Eq(hn::LoadU(d16, table + start - 16), white))) {
    start -= kSliceEntries;
  }
  while (start > 0 && table[start - 1] == 0xFF) --start;
  return start;
}

inline ToneRamp planToneRamp(const std::uint8_t* table) {
  ToneRamp ramp{};
  // A table of all 255 still needs one tone below its white run to keep the
  // compare against whiteStart - 1 within a byte; entry 0 is shuffled then.
  const std::uint32_t whiteRun = whiteSuffixStart(table);
  ramp.whiteStart = whiteRun == 0 ? 1 : whiteRun;
  const std::uint32_t identityEnd = identityPrefixEnd(table);
  ramp.identityEnd = identityEnd < ramp.whiteStart ? identityEnd : ramp.whiteStart;
  const std::uint32_t span = ramp.whiteStart - ramp.identityEnd;
  ramp.sliceCount = (span + kSliceEntries - 1) / kSliceEntries;
  // Slices start at the ramp where they can, or end at entry 255: they
  // never read past the table and always cover the whole ramp.
  const std::uint32_t lastBase = 256 - ramp.sliceCount * kSliceEntries;
  ramp.sliceBase = ramp.identityEnd < lastBase ? ramp.identityEnd : lastBase;
  if (ramp.sliceCount != 0) planComputedRamp(table, ramp);
  return ramp;
}

template <std::uint32_t kSlices>
HWY_INLINE void fillSliceEntries(const std::uint8_t* table, const ToneRamp& ramp,
                                 ToneSlices<kSlices>& slices) {
  const hn::Full128<std::uint8_t> d16;
  const std::uint8_t* first = table + ramp.sliceBase;
  for (std::uint32_t k = 0; k < ramp.sliceCount; ++k) {
    auto entries = hn::LoadU(d16, first + k * kSliceEntries);
    if (NUV_KERNELS_NIBBLE_SHUFFLES && k % kSlicesPerGroup != 0) {
      entries = hn::Xor(entries, hn::LoadU(d16, first + (k - 1) * kSliceEntries));
    }
    hn::Store(entries, d16, slices.entries[k]);
  }
}

template <std::uint32_t kSlices>
HWY_INLINE void fillWholeTable(const std::uint8_t* table, ToneSlices<kSlices>& slices) {
  const hn::Full128<std::uint8_t> d16;
  const auto iota = hn::Iota(d16, 0);
  const auto white = hn::Set(d16, 0xFF);
  for (std::uint32_t start = 0; start < 256; start += kSliceEntries) {
    const auto tones = hn::Add(iota, hn::Set(d16, static_cast<std::uint8_t>(start)));
    const auto entries = hn::LoadU(d16, table + start);
    hn::Store(entries, d16, slices.whole + start);
    hn::Store(
        hn::Or(hn::SaturatedSub(entries, tones), hn::VecFromMask(d16, hn::Eq(entries, white))), d16,
        slices.lift + start);
    hn::Store(hn::Or(hn::SaturatedSub(tones, entries),
                     hn::VecFromMask(d16, hn::Eq(entries, hn::Zero(d16)))),
              d16, slices.drop + start);
  }
}

// Per-channel bounds c0 > f0, c1 > f1, c2 > f2 under which a pixel's
// luminance reaches the table's white run, as bytes in the order of three
// vectors of pixels.  Paper is seldom neutral: aged or recycled sheets
// lean yellow, their blue lying below the other two, and the luminance
// weighs blue least, so the bounds give blue 8 tones below the white run
// and make up for them with green 2 above it.  On the benchmark's page
// that turns 69% of the runs of 16 pixels white by their bytes alone,
// against 43% with the same bound for every channel (74% are white by
// their luminance), and its rows in cache took 0.063-0.069 ns a byte on
// SSE4 and SSSE3 against 0.083-0.085 (AVX2 0.038-0.041 against 0.045);
// rows of neutral paper, where the green bound only costs two operations
// more, took as long as before.  Where the shifted bounds do not fit in a byte (or
// there is no white run) every channel takes the last tone short of white.
template <std::uint32_t kSlices>
HWY_INLINE void fillPaperFloors(ToneSlices<kSlices>& slices, std::size_t lanes) {
  const std::uint32_t last = slices.whiteLast;
  std::uint32_t floors[3] = {last, last + 2, last >= 8 ? last - 8 : 0};
  // Every pixel above the bounds has at least this luminance.
  const std::uint32_t lowest = (kRedWeight * (floors[0] + 1) + kGreenWeight * (floors[1] + 1) +
                                kBlueWeight * (floors[2] + 1) + 128) >>
                               8;
  if (floors[1] > 254 || last < 8 || lowest <= last) floors[0] = floors[1] = floors[2] = last;
  for (std::size_t i = 0; i < 3 * lanes; ++i) {
    slices.paperFloors[i] = static_cast<std::uint8_t>(floors[i % 3]);
  }
}

// Whether a computed ramp's kernel takes the steep form: always in the
// steep ramps' own kernels, by the planned flag where the target widens
// every ramp, never elsewhere.
template <std::uint32_t kSlices>
HWY_INLINE bool rampIsSteep(const ToneSlices<kSlices>& slices) {
  if constexpr (kSlices == kComputedSteepRamp) {
    return true;
  } else {
    return NUV_KERNELS_WIDENED_RAMP && slices.rampSteep;
  }
}

template <std::uint32_t kSlices>
HWY_INLINE void fillToneSlices(const std::uint8_t* table, const ToneRamp& ramp,
                               ToneSlices<kSlices>& slices) {
  slices.count = ramp.sliceCount;
  slices.sliceBase = static_cast<std::uint8_t>(ramp.sliceBase);
  slices.identityEnd = static_cast<std::uint8_t>(ramp.identityEnd);
  slices.whiteLast = static_cast<std::uint8_t>(ramp.whiteStart - 1);
  slices.rampBase = ramp.rampBase;
  slices.rampSteep = ramp.rampSteep;
  slices.rampStep = ramp.rampStep;
  if constexpr (kSlices == kWholeTable) {
    fillWholeTable(table, slices);
  } else if constexpr (!isComputedRamp(kSlices)) {
    fillSliceEntries(table, ramp, slices);
  }
}

// Entry (slice k, offset - 16k) for the one slice k of `first` .. `first`
// + `count` - 1 that holds an offset (tone - sliceBase); anything for
// offsets outside them.
template <class D, class V, class Slices>
HWY_INLINE V lookupSliceGroup(D d, const Slices& slices, std::uint32_t first, std::uint32_t count,
                              V offsets) {
  const V sliceStep = hn::Set(d, static_cast<std::uint8_t>(kSliceEntries));
  V found = hn::Zero(d);
  V index = offsets;
#pragma GCC unroll 8
  for (std::uint32_t k = first; k < first + count; ++k) {
    const V slice = hn::LoadDup128(d, slices.entries[k]);
#if NUV_KERNELS_NIBBLE_SHUFFLES
    // Bit 7 is clear exactly for the slices at or below the offset's own
    // within this group; their XORed differences add up to its entry.
    found = hn::Xor(found, hn::TableLookupBytesOr0(slice, index));
#else
    // Offsets of this slice become 0..15; all others get bit 7 and miss.
    const V selector = hn::And(hn::SaturatedAdd(index, hn::Set(d, 0x70)), hn::Set(d, 0x8F));
    found = hn::Or(found, hn::TableLookupBytesOr0(slice, selector));
#endif
    index = hn::Sub(index, sliceStep);
  }
  return found;
}

template <std::uint32_t kSlices>
HWY_INLINE std::uint32_t sliceCountOf(const ToneSlices<kSlices>& slices) {
  if constexpr (kSlices == kAnySliceCount) {
    return slices.count;
  } else {
    return kSlices;
  }
}

template <std::uint32_t kSlices, class D, class V>
HWY_INLINE V lookupSlices(D d, const ToneSlices<kSlices>& slices, V offsets) {
  const std::uint32_t count = sliceCountOf(slices);
  if (!NUV_KERNELS_NIBBLE_SHUFFLES || count <= kSlicesPerGroup) {
    return lookupSliceGroup(d, slices, 0, count, offsets);
  }
  const V low = lookupSliceGroup(d, slices, 0, kSlicesPerGroup, offsets);
  const V high = lookupSliceGroup(d, slices, kSlicesPerGroup, count - kSlicesPerGroup,
                                  hn::Xor(offsets, hn::Set(d, 0x80)));
  // Offsets from 128 up belong to the second group.  A full compare, not
  // IfNegativeThenElse: on SSSE3 that one looks at more than bit 7.
  const hn::RebindToSigned<D> di;
  const auto upper = hn::RebindMask(d, hn::Lt(hn::BitCast(di, offsets), hn::Zero(di)));
  return hn::IfThenElse(upper, high, low);
}

#if NUV_KERNELS_BYTE_PERMUTES
// entries[value] for every lane of a full vector, entries 256 bytes.
template <class V>
HWY_INLINE V permutedEntries(const std::uint8_t* entries, V values) {
  const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(entries), values.raw,
                                               _mm512_load_si512(entries + 64));
  const __m512i high = _mm512_permutex2var_epi8(_mm512_load_si512(entries + 128), values.raw,
                                                _mm512_load_si512(entries + 192));
  return V{_mm512_mask_blend_epi8(_mm512_movepi8_mask(values.raw), low, high)};
}
#endif

// table[tone] for every lane.
template <std::uint32_t kSlices, class D, class V>
HWY_INLINE V lookupTones(D d, const ToneSlices<kSlices>& slices, V tones) {
#if NUV_KERNELS_BYTE_PERMUTES
  if constexpr (kSlices == kWholeTable) {
    (void)d;
    return permutedEntries(slices.whole, tones);
  } else
#endif
      if constexpr (isComputedRamp(kSlices)) {
    return liftedTones(d, slices.rampBase, rampIsSteep(slices), slices.rampStep, tones);
  } else {
    const V ramp = lookupSlices(d, slices, hn::Sub(tones, hn::Set(d, slices.sliceBase)));
    const auto white = hn::Gt(tones, hn::Set(d, slices.whiteLast));
    const auto identity = hn::Lt(tones, hn::Set(d, slices.identityEnd));
    return hn::IfThenElse(identity, tones, hn::Or(ramp, hn::VecFromMask(d, white)));
  }
}

template <template <std::uint32_t> class RowKernel, std::uint32_t... kCounts>
constexpr auto rowKernelsBySliceCount(std::integer_sequence<std::uint32_t, kCounts...>) {
  return std::array<decltype(&RowKernel<0>::run), sizeof...(kCounts)>{
      &RowKernel<(kCounts <= kLongestFixedRamp ? kCounts : kAnySliceCount)>::run...};
}

// RowKernel<n>::run to use for a ramp of n = 0..16 slices.
template <template <std::uint32_t> class RowKernel>
constexpr auto kRowKernelsBySliceCount =
    rowKernelsBySliceCount<RowKernel>(std::make_integer_sequence<std::uint32_t, kMaxSlices + 1>());

// How a RowKernel uses byte permutations, where there are any: for every
// table, or only for tables whose ramp cannot be computed (a computed ramp
// is cheaper than the permutations where the tone itself is wanted: grey
// rows in cache took 0.013 ns a byte computed, 0.016-0.020 permuted).
enum class WholeTables { kAlways, kWhereNotComputed };

// The RowKernel that serves a planned ramp.
template <template <std::uint32_t> class RowKernel,
          WholeTables kWhole = WholeTables::kWhereNotComputed>
HWY_INLINE auto rowKernelFor(const ToneRamp& ramp) {
#if NUV_KERNELS_BYTE_PERMUTES
  if constexpr (kWhole == WholeTables::kAlways) {
    (void)ramp;
    return &RowKernel<kWholeTable>::run;
  } else {
    return ramp.computed ? &RowKernel<kComputedRamp>::run : &RowKernel<kWholeTable>::run;
  }
#else
#if NUV_KERNELS_STEEP_KERNELS
  if (ramp.computed && ramp.rampSteep) return &RowKernel<kComputedSteepRamp>::run;
#endif
  return ramp.computed ? &RowKernel<kComputedRamp>::run
                       : kRowKernelsBySliceCount<RowKernel>[ramp.sliceCount];
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // NUV_KERNELS_TONE_LOOKUP_INL_H_
