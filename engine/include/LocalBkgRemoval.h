// Local-background whitening of scanned and photographed pages.
//
// The tone curve of CImageBkgRemoval is one curve per page, so paper that
// lies in shade (a book's gutter, the corner of a phone photo, a page lit
// from one side) stays grey at any strength that keeps the content.
// CLocalBkgRemoval first maps the paper tone across the page on a coarse
// grid, then whitens every pixel with the same curve family relative to the
// paper tone around it:
//
//  - where the page is lit like its best part, every pixel goes through
//    exactly the tone table of CImageBkgRemoval at the same strength and
//    mid-tone, colour pixels by the same hue-keeping rule;
//  - in shade, a pixel is first lifted by the light its place lost (its
//    tone times reference paper / local paper, at most 4x), then mapped
//    through that table;
//  - photos, tint boxes and dense text hold no paper; the map is filled
//    there from the paper around them, so they are treated like that paper;
//  - a page with too little paper to map gets the global curve.
//
// Use: EstimateBackground on the whole page (depths 8 and 24, rows in
// caller memory one stride apart, the stride rule of CImageBkgRemoval),
// then Create with a strength (proposedStrength, or one of the caller's),
// then Apply on the whole page or on row ranges of it, from any number of
// threads at once.  The object owns its map (a few bytes per block and two
// bytes per pixel column per block row) and nothing else; it keeps no
// pointer to the caller's rows.
#ifndef NUV_BKGREMOVAL_LOCALBKGREMOVAL_H
#define NUV_BKGREMOVAL_LOCALBKGREMOVAL_H

#include <cstdint>

#include "nuv_BkgRemoval_export.h"

class NUV_BKGREMOVAL_EXPORT CLocalBkgRemoval {
 public:
  // The resolutions the map is made for, dots per inch.  Others are taken
  // as the nearest of them.
  static const unsigned int MIN_RESOLUTION;  // 150
  static const unsigned int MAX_RESOLUTION;  // 1200
  // Ask EstimateBackground to judge the resolution from the page's size.
  static const unsigned int UNKNOWN_RESOLUTION;  // 0

  // No map, strength 0 (no table), mid-tone 150.  Allocates nothing.
  CLocalBkgRemoval();
  // Copies the map and the curve.  May throw std::bad_alloc.
  CLocalBkgRemoval(const CLocalBkgRemoval& other);
  CLocalBkgRemoval& operator=(const CLocalBkgRemoval& other);
  ~CLocalBkgRemoval();

  // Maps the paper tone of a page: `height` rows of `width` pixels of
  // `bitsPerPixel` bits (8 grey, 24 colour weighted as R G B in memory
  // order), rows rowStride(width, bitsPerPixel, rowAlignment) apart, as for
  // CImageBkgRemoval::Apply.  src is only read, and not kept.
  //
  // resolution: the page's dots per inch, clamped to MIN_RESOLUTION ..
  // MAX_RESOLUTION; UNKNOWN_RESOLUTION (or a value that would make the page
  // smaller than 1.5 or larger than 40 inches) lets the page's size decide,
  // as if its longer side were 11.7 inches (A4).  The blocks of the map
  // follow the resolution, so that the same page gives the same map at any
  // scan resolution.
  //
  // Returns false, and leaves the object without a map, for a null src, a
  // width or height of 0, a depth other than 8 or 24, a row alignment of 0
  // or rows whose byte counts do not fit 32 bits.  May throw std::bad_alloc
  // (the object then has no map either).  The curve set by Create is kept.
  bool EstimateBackground(std::uint32_t width, std::uint32_t height, unsigned int bitsPerPixel,
                          const unsigned char* src, unsigned int rowAlignment,
                          unsigned int resolution);

  // True after a successful EstimateBackground.
  bool hasEstimate() const;
  // True when the page held enough paper to map; false before an estimate
  // and for pages that get the global curve (photos, pages without paper).
  bool hasPaperMap() const;
  // True when the paper tone varies across the page beyond what one global
  // curve whitens without eating content: the choice of an automatic mode.
  bool suggestsLocal() const;

  // The strength, for `midTone`, whose white point lies just below the
  // evened-out paper, by the tones of the blocks that hold paper only (not
  // photos or text, whatever their share of the page), so that it does not
  // depend on the resolution either: 0..100.  For pages without a paper map
  // it is the global detection's proposal (CalcAutoBackgroundLevel with the
  // default block size).  BAD_BACKGROUND_STRENGTH_VALUE (101) before an
  // estimate.
  int proposedStrength(unsigned char midTone = 150) const;

  // Sets the curve: strength clamped to -100..100 as
  // CImageBkgRemoval::setBackgroundStrength does (negative: the identity,
  // so Apply only evens out the light), and the mid-tone.  False exactly
  // when the strength is 0 (no table; Apply then writes nothing).
  bool Create(int strength, unsigned char midTone);
  int getBackgroundStrength() const;
  unsigned int getMidToneValue() const;

  // Whitens rows firstRow .. firstRow + rowCount - 1 of the page that was
  // estimated: src and dst point at row firstRow of buffers with the
  // page's width, depth and stride; dst may equal src (other overlaps are
  // not supported).  Fill bytes are never touched.  Only reads the object,
  // so threads may whiten disjoint row ranges at once.
  //
  // Returns stride x rowCount on success and for the size query (dst
  // null); 0 when there is no table (strength 0), with nothing written;
  // 0xFFFFFFFF, with nothing written, without an estimate, for a null src,
  // a rowCount of 0 or rows outside the page.
  std::uint32_t Apply(std::uint32_t firstRow, std::uint32_t rowCount, const unsigned char* src,
                      unsigned char* dst) const;

  // The map, for display: mapColumns() x mapRows() blocks of mapBlockSize()
  // pixels (the last column and row may be cut by the page's edge), top
  // row first.  paperTones() holds the smoothed paper tone of each block,
  // paperBlocks() 1 where the block's own pixels showed paper and 0 where
  // its tone was filled from its neighbours.  Both arrays belong to the
  // object and stay valid until the next EstimateBackground, assignment or
  // destruction; null (and sizes 0) without a paper map.
  std::uint32_t mapColumns() const;
  std::uint32_t mapRows() const;
  std::uint32_t mapBlockSize() const;
  const unsigned char* paperTones() const;
  const unsigned char* paperBlocks() const;
  // The tone of the best-lit paper, to which shaded paper is lifted; 0
  // without a paper map.
  unsigned int referencePaperTone() const;

 private:
  struct PaperMap;
  PaperMap* m_map;  // owned; null without an estimate
  std::int32_t m_backgroundStrength;
  unsigned char m_midToneValue;
  unsigned char m_contrastTable[256];  // valid while the strength is not 0
};

#endif  // NUV_BKGREMOVAL_LOCALBKGREMOVAL_H
