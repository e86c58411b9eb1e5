/*
 * Walks a JPEG stream's header segments from SOI to SOS with the checks the header readers make,
 * and puts what is refused into words with an error code and an offset. Walker::Run goes from
 * segment to segment through Segment, and the methods behind it write into one shared
 * JpegHeaderWalk. A fault raised with stops false still steps over its segment, so later faults
 * are gathered too; the others end the walk. CheckJpegScanHeader comes afterwards, needs that
 * record with the same data, size and place, and returns the first fault of the SOS segment.
 */
#include "header_walk.h"

#include <cinttypes>
#include <cstring>

#include "bandjpeg.h"
#include "jpeg_words.h"
#include "mcu_sampling.h"
#include "text_format.h"

// Every byte value gets a name: the ranges are tried first, then the single codes, and what is
// left (0x00, 0xFF and 0x02-0xBF) is "reserved". Numbered markers count from their range's start,
// so 0xD3 gives "RST3" and 0xEE "APP14".
std::string JpegMarkerName(uint8_t code) {
    // Indexed by code - 0xC0, so DHT, JPG and DAC must keep their places at 4, 8 and 12 among the
    // frame types; moving one would shift the names after it.
    static const char* const kFrames[16] = {"SOF0", "SOF1",  "SOF2",  "SOF3", "DHT",   "SOF5",
                                            "SOF6", "SOF7",  "JPG",   "SOF9", "SOF10", "SOF11",
                                            "DAC",  "SOF13", "SOF14", "SOF15"};
    if (code >= 0xC0 && code <= 0xCF) return kFrames[code - 0xC0];
    if (code >= 0xD0 && code <= 0xD7) return FormatText("RST%d", code - 0xD0);
    if (code >= 0xE0 && code <= 0xEF) return FormatText("APP%d", code - 0xE0);
    if (code >= 0xF0 && code <= 0xFD) return FormatText("JPG%d", code - 0xF0);
    switch (code) {
    case 0x01:
        return "TEM";
    case 0xD8:
        return "SOI";
    case 0xD9:
        return "EOI";
    case 0xDA:
        return "SOS";
    case 0xDB:
        return "DQT";
    case 0xDC:
        return "DNL";
    case 0xDD:
        return "DRI";
    case 0xDE:
        return "DHP";
    case 0xDF:
        return "EXP";
    case 0xFE:
        return "COM";
    default:
        return "reserved";
    }
}

namespace {

// Does no bounds check: the two bytes at p must already be known to lie in the input, which the
// callers establish with Has or has.
uint32_t Big16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// Offsets and counts are printed as uint64_t (PRIu64): not every C library
// of the targets reads %zu (MSVCRT does not).
uint64_t U64(size_t value) { return value; }

// For messages: 0xDB gives "DQT (0xFF 0xDB)".
std::string MarkerWords(uint8_t code) {
    return FormatText("%s (0xFF 0x%02X)", JpegMarkerName(code).c_str(), code);
}

// "2×1": horizontal × vertical sampling factors of an H << 4 | V byte.
std::string Factors(uint32_t sampling) { return FormatText("%u\xC3\x97%u", sampling >> 4, sampling & 15u); }

// "1×1, 2×1, 1×2 or 2×2": the first component's samplings the decoder has.
std::string ColourSamplingWords() {
    std::string words;
    size_t count = sizeof kColourSamplings / sizeof kColourSamplings[0];
    // The list is built from kColourSamplings, so the message follows the table when a layout is
    // added or removed. i == 0 is tested first, so a single entry would come out without " or ".
    for (size_t i = 0; i < count; ++i)
        words += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + Factors(kColourSamplings[i].factors);
    return words;
}

// True for the frame headers that are refused by type. 0xC0 is left out because Frame checks it,
// and 0xC4, 0xC8 and 0xCC lie in the same range without being frame headers.
bool IsFrameType(uint8_t code) {
    return code >= 0xC1 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// One walk: each segment is stepped over, refused, or ends the walk.
class Walker {
  public:
    // Keeps the data and walk pointers without owning them, so both must outlive the Walker.
    Walker(const uint8_t* data, size_t size, const JpegBytesPlace& place, JpegHeaderWalk* walk)
        : data_(data), size_(size), place_(place), walk_(walk) {}

    // Each turn starts with `at` on the byte where a marker must begin. Segment sets next to at
    // least at + 2 when it returns true, so the loop advances each time and ends at SOS, at a
    // stopping fault or at the end of the input.
    void Run() {
        size_t at = 2;
        for (;;) {
            // Two bytes must be left before data_[at] and data_[at + 1] are read; after a last
            // segment that ends the input exactly, `at` equals size_.
            if (!Has(at, 0, 2)) {
                Fault(JD_E_UNSUPPORTED_MARKER, at,
                      FormatText("the headers run to %s at byte %" PRIu64
                                 ": no start-of-scan marker (SOS) was found",
                                 End(), U64(place_.base + size_)),
                      true);
                return;
            }
            // 0xFF 0x00 and 0xFF 0xFF start with the right byte but name no marker; NoMarker tells
            // such fill bytes from stray data.
            if (data_[at] != 0xFF || data_[at + 1] == 0x00 || data_[at + 1] == 0xFF) {
                NoMarker(at);
                return;
            }
            uint8_t code = data_[at + 1];
            size_t next = 0;
            if (code == 0xDA) {
                // After an earlier fault the decoder would not have come this far, so the scan
                // does not count as reached and CheckJpegScanHeader then reports nothing.
                if (walk_->faults.empty()) {
                    walk_->scanReached = true;
                    walk_->scanOffset = at;
                }
                return;
            }
            if (!Segment(at, code, &next)) return;
            // Kept for NoMarker, which names the segment before the bad bytes. Reading the length
            // here stays in bounds because Segment returns true only after finding those two bytes
            // in the input.
            previous_ = at;
            previousCode_ = code;
            previousLength_ = Big16(data_ + at + 2);
            at = next;
        }
    }

  private:
    bool Has(size_t at, size_t offset, size_t count) const {
        // Written with subtractions, each made only after the comparison that keeps it from going
        // below zero; at + offset + count could wrap around instead.
        return at <= size_ && offset <= size_ - at && count <= size_ - at - offset;
    }
    // place_.base moves only the printed position: with base 1000, offset 20 reads "byte 1020".
    // The offsets stored in the faults stay relative to data_.
    std::string Byte(size_t offset) const { return FormatText("byte %" PRIu64, U64(place_.base + offset)); }
    const char* End() const { return place_.thumbnail ? "the end of the thumbnail" : "the end of the file"; }

    // stops: the walk cannot go on past it (the decoder's cursor is lost).
    bool Fault(uint32_t code, size_t offset, std::string words, bool stops) {
        // Only records the fault; the caller still has to leave. With stops set the result is
        // false, which a caller can return straight through Segment to end Run; with stops false
        // the callers go on to StepOver and return its result.
        walk_->faults.push_back({code, offset, std::move(words)});
        return !stops;
    }

    std::string SegmentWords(uint8_t code, size_t at) const {
        const char* kind = code == 0xC0 ? "frame header (SOF0)" : nullptr;
        return kind != nullptr
                   ? FormatText("the %s at %s", kind, Byte(at).c_str())
                   : FormatText("the %s segment at %s", JpegMarkerName(code).c_str(), Byte(at).c_str());
    }

    // A read of count bytes at offset into the segment at `at` that leaves the input.
    bool CutShort(uint8_t code, size_t at) {
        // For reads that fail before the segment's fields are all seen. StepOver has its own words
        // for a segment whose fields were read but whose length reaches past the input.
        return Fault(
            JD_E_UNSUPPORTED_MARKER, at,
            SegmentWords(code, at) + FormatText(" is cut short by %s at %s", End(), Byte(size_).c_str()),
            true);
    }

    // The decoder's SkipToSegmentEnd: the segment, by its length field, lies in the input.
    bool StepOver(uint8_t code, size_t at, uint32_t length, size_t* next) {
        // The length field counts itself but not the two marker bytes, hence + 2. For a segment at
        // 20 in 60 bytes with length 100, Has(20, 0, 102) fails and the message says that 38 bytes
        // follow.
        if (!Has(at, 0, size_t{length} + 2)) {
            return Fault(JD_E_UNSUPPORTED_MARKER, at,
                         SegmentWords(code, at) + FormatText(" runs past %s: its length field says %" PRIu32
                                                             " bytes, %" PRIu64 " follow it",
                                                             End(), length, U64(size_ - at - 2)),
                         true);
        }
        *next = at + length + 2;
        // A length below 2 passes too: length 0 puts next on the length field itself, so Run finds
        // 0x00 0x00 there and NoMarker reports it.
        return true;
    }

    // Bytes that are no marker where one must begin. Counted as libjpeg
    // counts its "extraneous bytes": up to the 0xFF (after any fill bytes)
    // of the next marker.
    void NoMarker(size_t at) {
        // Searches for the next marker only to describe the gap; the walk ends here in each case.
        // Both values keep their start when the search fails, and found can stay 0 as the sign of
        // that because 0x00 is not accepted as a code.
        size_t end = at;
        uint8_t found = 0;
        for (size_t i = at; i + 1 < size_; ++i) {
            if (data_[i] != 0xFF) continue;
            // Runs over repeated 0xFF bytes to the first other byte, so `end` marks the first 0xFF
            // of the run and fill bytes are not counted as stray data.
            size_t code = i + 1;
            while (code < size_ && data_[code] == 0xFF) ++code;
            if (code < size_ && data_[code] != 0x00) {
                end = i;
                found = data_[code];
                break;
            }
            // The loop's ++i then moves past the byte after the 0xFF run.
            i = code;  // 0xFF 0x00 is no marker either
        }
        std::string after;
        // Nothing is added when the bad bytes come right after SOI. A length below 2 is quoted
        // because it points back into its own segment and so explains the lost position.
        if (previous_ != kNone) {
            after = ", after " + SegmentWords(previousCode_, previous_);
            if (previousLength_ < 2)
                after += FormatText(" (whose length field says %" PRIu32 ")", previousLength_);
        }
        // Two readable bytes at `at` are enough for this message, and Run checked for them.
        if (found == 0) {
            Fault(JD_E_UNSUPPORTED_MARKER, at,
                  FormatText("the bytes at %s are no marker (0x%02X 0x%02X)%s, and no marker follows them",
                             Byte(at).c_str(), data_[at], data_[at + 1], after.c_str()),
                  true);
            return;
        }
        // The search stopped at its first byte, so data_[at] is 0xFF and another 0xFF follows. The
        // last 0xFF belongs to the marker: FF FF FF E1 counts as 2 fill bytes before APP1. The
        // count needs no bounds check, since a byte other than 0xFF was found after the run.
        if (end == at) {  // fill bytes only: 0xFF 0xFF ... code
            size_t fillBytes = 0;
            while (data_[at + fillBytes + 1] == 0xFF) ++fillBytes;
            Fault(JD_E_UNSUPPORTED_MARKER, at,
                  FormatText("%" PRIu64
                             " fill byte%s (0xFF) at %s%s, before marker %s: fill bytes are not accepted "
                             "between header segments",
                             U64(fillBytes), fillBytes == 1 ? "" : "s", Byte(at).c_str(), after.c_str(),
                             MarkerWords(found).c_str()),
                  true);
            return;
        }
        // For 12 34 FF DB the search ends at the FF, giving 2 bytes before DQT.
        size_t count = end - at;
        Fault(JD_E_UNSUPPORTED_MARKER, at,
              FormatText("%" PRIu64 " byte%s that %s no marker at %s%s, before marker %s", U64(count),
                         count == 1 ? "" : "s", count == 1 ? "is" : "are", Byte(at).c_str(), after.c_str(),
                         MarkerWords(found).c_str()),
              true);
    }

    // False when the walk ends at this segment.
    bool Segment(size_t at, uint8_t code, size_t* next) {
        // Frame types are refused by their code alone, before any length check, so only the
        // optional sample precision needs Has.
        if (IsFrameType(code)) {
            std::string words = JpegFrameTypeWords(code);
            // The precision goes in before the last character of the words. 8 is left out as the
            // ordinary case and 0 as no usable precision.
            if (Has(at, 4, 1) && data_[at + 4] != 8 && data_[at + 4] != 0)
                words.insert(words.size() - 1, FormatText(", %u-bit samples", unsigned{data_[at + 4]}));
            return Fault(JD_E_UNSUPPORTED_MARKER, at, words + " at " + Byte(at) + " is not supported", true);
        }
        // The codes that may stand before the scan and carry a length field. Any other code is
        // refused before its next bytes are taken for a length.
        bool segment = code == 0xC0 || code == 0xC4 || code == 0xDB || code == 0xDD || code == 0xFE ||
                       (code >= 0xE0 && code <= 0xEF);
        if (!segment) return Fault(JD_E_UNSUPPORTED_MARKER, at, MisplacedMarker(code, at), true);
        // From here on the four bytes of marker and length are in the input, which the methods
        // below and the subtraction in StepOver's message rely on.
        if (!Has(at, 2, 2)) return CutShort(code, at);
        uint32_t length = Big16(data_ + at + 2);
        switch (code) {
        case 0xC0:
            return Frame(at, length, next);
        case 0xC4:
            return HuffmanTables(at, length, next);
        case 0xDB:
            return QuantTables(at, length, next);
        case 0xDD:
            if (length != 4)
                return Fault(JD_E_UNSUPPORTED_MARKER, at,
                             SegmentWords(code, at) +
                                 FormatText(" has length %" PRIu32 " (a restart interval takes 4)", length),
                             true);
            // With length 4 these are the segment's last bytes, so once this holds StepOver cannot
            // fail.
            if (!Has(at, 4, 2)) return CutShort(code, at);
            return StepOver(code, at, length, next);
        default:
            // StepOver must come first: ReadApplicationSegment reads by the length alone and needs
            // the whole segment to be in the input.
            if (!StepOver(code, at, length, next)) return false;
            ReadApplicationSegment(at, code, length);
            return true;
        }
    }

    // Also gets the codes without a case of their own, such as restart markers, DNL and 0xC8,
    // which the default names through MarkerWords.
    std::string MisplacedMarker(uint8_t code, size_t at) const {
        std::string where = " at " + Byte(at);
        switch (code) {
        case 0xD8:
            return "a second start-of-image marker (SOI)" + where;
        case 0xD9:
            return "the end-of-image marker (EOI)" + where + " comes before any image data";
        case 0xCC:
            return "arithmetic-coding conditioning (DAC)" + where + " is not supported";
        case 0xDE:
        case 0xDF:
            return "hierarchical coding (" + JpegMarkerName(code) + ")" + where + " is not supported";
        default:
            return "marker " + MarkerWords(code) + where + " is not allowed before the scan";
        }
    }

    void ReadApplicationSegment(size_t at, uint8_t code, uint32_t length) {
        const uint8_t* payload = data_ + at + 4;
        // Five bytes are compared, so the NUL after "JFIF" has to match as well.
        if (code == 0xE0 && length >= 16 && std::memcmp(payload, "JFIF", 5) == 0) walk_->jfifSeen = true;
        // Length 14 leaves 12 payload bytes after the length field, and payload[11], the
        // transform, is the last of them. A later Adobe segment replaces the value of an earlier
        // one.
        if (code == 0xEE && length >= 14 && std::memcmp(payload, "Adobe", 5) == 0) {
            walk_->adobeSeen = true;
            walk_->adobeTransform = payload[11];
        }
        // Only segments met before any fault are listed, as the decoder stops at its first one.
        // The size kept includes the two marker bytes.
        if (code == 0xE1 && walk_->faults.empty()) walk_->app1Segments.emplace_back(at, size_t{length} + 2);
    }

    // The checks follow the field order of ReadFrameHeader, so when several things are wrong the
    // one reported is the one met first there. The record gets componentCount and frameRead only
    // at the end; a refused frame leaves frameRead false.
    bool Frame(size_t at, uint32_t length, size_t* next) {
        const uint8_t code = 0xC0;
        std::string frame = SegmentWords(code, at);
        if (walk_->frameRead)
            return Fault(JD_E_UNSUPPORTED_MARKER, at,
                         "a second frame header (SOF0) at " + Byte(at) +
                             FormatText(" follows the one at byte %" PRIu64 " (one frame per image)",
                                        U64(place_.base + walk_->frameOffset)),
                         true);
        if (length < 8)
            return Fault(
                JD_E_UNSUPPORTED_MARKER, at,
                frame + FormatText(" has length %" PRIu32 " (a frame header takes at least 8)", length),
                true);
        if (!Has(at, 4, 1)) return CutShort(code, at);
        // The remaining fields are not looked at, but the length still tells where the next
        // segment starts, so the walk can go on.
        if (data_[at + 4] != 8) {
            Fault(JD_E_BAD_PRECISION, at,
                  SegmentWords(code, at) +
                      FormatText(" gives %u-bit samples, which are not supported (only 8-bit)",
                                 unsigned{data_[at + 4]}),
                  false);
            return StepOver(code, at, length, next);
        }
        if (!Has(at, 5, 5)) return CutShort(code, at);
        uint32_t height = Big16(data_ + at + 5), width = Big16(data_ + at + 7), count = data_[at + 9];
        // One component takes 11 bytes and three take 17. Other counts are not held to a length
        // here, since they are refused below whatever it is.
        if ((count == 1 || count == 3) && length != 8 + 3 * count)
            return Fault(JD_E_UNSUPPORTED_MARKER, at,
                         frame + FormatText(" has length %" PRIu32 " (a frame of %" PRIu32
                                            " component%s takes %" PRIu32 ")",
                                            length, count, count == 1 ? "" : "s", 8 + 3 * count),
                         true);
        // Width is tested before height, so a 0x0 frame gets one fault, the one about its width.
        if (width == 0) {
            Fault(JD_E_UNSUPPORTED_LAYOUT, at, frame + " gives width 0: the image has no columns", false);
            return StepOver(code, at, length, next);
        }
        if (height == 0) {
            Fault(
                JD_E_UNSUPPORTED_LAYOUT, at,
                frame + " gives height 0 (rows left to a DNL segment after the scan), which is not supported",
                false);
            return StepOver(code, at, length, next);
        }
        if (count != 1 && count != 3) {
            std::string what = count == 4 ? " (CMYK)" : "";
            // The size before Fault appends is the index the new fault will have.
            // NameFourComponents needs it because the Adobe segment may come after this frame
            // header.
            cmykFault_ = count == 4 ? walk_->faults.size() : kNone;
            Fault(JD_E_UNSUPPORTED_LAYOUT, at,
                  frame + FormatText(" has %" PRIu32 " components%s, which are not supported (only 1 or 3)",
                                     count, what.c_str()),
                  false);
            return StepOver(code, at, length, next);
        }
        for (uint32_t k = 0; k < count; ++k) {
            // Identifier and sampling are looked for first and the table byte only further down,
            // so a segment cut between them still gets its sampling fault rather than "cut short".
            if (!Has(at, 10 + 3 * k, 2)) return CutShort(code, at);
            uint32_t sampling = data_[at + 11 + 3 * k];
            // A grey frame may declare any factors that GreyFactorsDefined accepts; they are not
            // stored in the walk.
            if (count == 1 && !GreyFactorsDefined(sampling)) {
                Fault(JD_E_UNSUPPORTED_LAYOUT, at,
                      frame + " gives its only component the sampling " + Factors(sampling) +
                          ", which T.81 does not define (factors 1-4)",
                      false);
                return StepOver(code, at, length, next);
            }
            if (count != 1 && (k == 0 ? !ColourSamplingSupported(sampling) : sampling != kChromaFactors)) {
                std::string factors = Factors(sampling);
                std::string words =
                    k == 0
                        ? frame + " gives its first component the sampling " + factors +
                              ", which is not supported (only " + ColourSamplingWords() + ")"
                        : frame + FormatText(" gives component %" PRIu32 " the sampling ", k + 1) + factors +
                              ", which is not supported (only the first component may be sampled other "
                              "than " +
                              Factors(kChromaFactors) + ")";
                Fault(JD_E_UNSUPPORTED_LAYOUT, at, words, false);
                return StepOver(code, at, length, next);
            }
            if (!Has(at, 12 + 3 * k, 1)) return CutShort(code, at);
            walk_->components[k] = {data_[at + 10 + 3 * k], data_[at + 12 + 3 * k]};
        }
        if (!StepOver(code, at, length, next)) return false;
        walk_->componentCount = count;
        walk_->frameRead = true;
        walk_->frameOffset = at;
        return true;
    }

    // offset counts from the marker and consumed from the length field, so offset stays 2 ahead. A
    // segment of length 2 defines no table and is stepped over; two 8-bit tables take length 2 +
    // 65 + 65 = 132.
    bool QuantTables(size_t at, uint32_t length, size_t* next) {
        const uint8_t code = 0xDB;
        size_t offset = 4;
        uint32_t consumed = 2;
        while (consumed < length) {
            if (!Has(at, offset, 1)) return CutShort(code, at);
            uint32_t precision = data_[at + offset] >> 4, slot = data_[at + offset] & 15;
            if (slot > 3)
                return Fault(JD_E_UNSUPPORTED_MARKER, at,
                             SegmentWords(code, at) +
                                 FormatText(" defines quantisation table %" PRIu32 " (only 0-3 exist)", slot),
                             true);
            if (precision > 1)
                return Fault(
                    JD_E_UNSUPPORTED_MARKER, at,
                    SegmentWords(code, at) + FormatText(" gives table %" PRIu32 " precision code %" PRIu32
                                                        " (only 0, 8-bit, or 1, 16-bit)",
                                                        slot, precision),
                    true);
            // One byte of precision and slot, then 64 values of one or two bytes.
            uint32_t entry = precision == 0 ? 65 : 129;
            // length - consumed cannot wrap, as the loop runs only while consumed < length.
            if (entry > length - consumed)
                return Fault(JD_E_UNSUPPORTED_MARKER, at,
                             SegmentWords(code, at) + FormatText(" ends inside table %" PRIu32
                                                                 " (its length %" PRIu32 " leaves %" PRIu32
                                                                 " bytes of the %" PRIu32 " the table takes)",
                                                                 slot, length, length - consumed, entry),
                             true);
            if (!Has(at, offset, entry)) return CutShort(code, at);
            // Set as soon as one table is complete. This record is what CheckJpegScanHeader looks
            // up; a later table for the same slot changes nothing here.
            walk_->quantDefined[slot] = true;
            offset += entry;
            consumed += entry;
        }
        return StepOver(code, at, length, next);
    }

    // Keeps only which tables exist, not their codes. Faults in a table's content let the walk go
    // on at the next segment, leaving later tables of this one unread; a table that does not fit
    // its segment ends the walk.
    bool HuffmanTables(size_t at, uint32_t length, size_t* next) {
        const uint8_t code = 0xC4;
        size_t offset = 4;
        uint32_t consumed = 2;
        while (consumed < length) {
            if (!Has(at, offset, 1)) return CutShort(code, at);
            uint32_t tcTh = data_[at + offset];
            // The high four bits are the class and the low four the identifier: 32 and up means a
            // class above 1.
            if (tcTh >= 32 || (tcTh & 15) > 3) {
                Fault(JD_E_BAD_HUFFMAN_TABLE, at,
                      SegmentWords(code, at) +
                          FormatText(" defines table class %" PRIu32 ", identifier %" PRIu32
                                     " (only class 0, DC, or 1, AC, and identifiers 0-3)",
                                     tcTh >> 4, tcTh & 15),
                      false);
                return StepOver(code, at, length, next);
            }
            std::string table = FormatText("%s table %" PRIu32, (tcTh >> 4) == 0 ? "DC" : "AC", tcTh & 15);
            if (17 > length - consumed)
                return Fault(JD_E_UNSUPPORTED_MARKER, at,
                             SegmentWords(code, at) + " ends inside the code counts of " + table, true);
            if (!Has(at, offset + 1, 16)) return CutShort(code, at);
            const uint8_t* counts = data_ + at + offset + 1;
            uint32_t total = 0, codes = 0, longSpan = 0;
            // Doubling after each length weights a code by the 8-bit prefixes it covers. One 1-bit
            // and one 2-bit code give 2, then 6, then 384 after six more doublings, and half of
            // that is 192 = 128 + 64. Longer codes are counted in 16-bit prefixes: a 9-bit code
            // takes 128, a 16-bit code 1.
            for (int bits = 1; bits <= 16; ++bits) {
                total += counts[bits - 1];
                if (bits <= 8)
                    codes = (codes + counts[bits - 1]) * 2;
                else
                    longSpan += uint32_t{counts[bits - 1]} << (16 - bits);
            }
            uint32_t shortSpan = codes / 2;
            // Tested apart from the code space to get its own words; the decoder answers both with
            // the same code.
            if (total > 256) {
                Fault(
                    JD_E_BAD_HUFFMAN_TABLE, at,
                    SegmentWords(code, at) + " gives " + table +
                        FormatText(" %" PRIu32 " codes (a table has at most 256, one per byte value)", total),
                    false);
                return StepOver(code, at, length, next);
            }
            // shortSpan > 256 must be tested first, or 256 - shortSpan would wrap. Three 1-bit
            // codes give 384 and are refused; with 192 taken, the longer codes may fill 256 * 64 =
            // 16384 prefixes.
            if (shortSpan > 256 || longSpan > 256 * (256 - shortSpan)) {
                Fault(JD_E_BAD_HUFFMAN_TABLE, at,
                      SegmentWords(code, at) + " gives " + table +
                          " more codes than code lengths of up to 16 bits can hold",
                      false);
                return StepOver(code, at, length, next);
            }
            if (17 + total > length - consumed)
                return Fault(JD_E_UNSUPPORTED_MARKER, at,
                             SegmentWords(code, at) +
                                 FormatText(" ends inside the symbols of %s (its length %" PRIu32
                                            " leaves %" PRIu32 " bytes of the %" PRIu32 " the table takes)",
                                            table.c_str(), length, length - consumed, 17 + total),
                             true);
            // total may be 0: a table without codes passes and counts as defined.
            if (!Has(at, offset + 17, total)) return CutShort(code, at);
            ((tcTh >> 4) == 0 ? walk_->dcDefined : walk_->acDefined)[tcTh & 15] = true;
            offset += 17 + total;
            consumed += 17 + total;
        }
        return StepOver(code, at, length, next);
    }

  public:
    // With the whole walk known: a four-component frame with an Adobe
    // transform of 2 is YCCK, not CMYK (libjpeg's reading).
    void NameFourComponents() {
        // Has to run after Run, because the Adobe segment can stand on either side of the frame
        // header. Without a four-component fault, or with another transform, the words stay as
        // they are.
        if (cmykFault_ == kNone || !walk_->adobeSeen || walk_->adobeTransform != 2) return;
        std::string& words = walk_->faults[cmykFault_].words;
        size_t at = words.find("(CMYK)");
        if (at != std::string::npos) words.replace(at, 6, "(YCCK, Adobe transform 2)");
    }

  private:
    // The largest size_t, which cannot be a segment's offset or a fault's index, stands for "none
    // yet".
    static constexpr size_t kNone = ~size_t{0};
    const uint8_t* data_;
    size_t size_;
    JpegBytesPlace place_;
    JpegHeaderWalk* walk_;
    size_t previous_ = kNone;
    uint8_t previousCode_ = 0;
    uint32_t previousLength_ = 0;
    // An index rather than a pointer, so that it stays right while faults are appended.
    size_t cmykFault_ = kNone;
};

}  // namespace

// Without SOI at the very start there is nothing to walk, and the result holds that single fault;
// null data and inputs below two bytes end here too. Otherwise Run starts behind the SOI checked
// here.
JpegHeaderWalk WalkJpegHeaders(const uint8_t* data, size_t size, const JpegBytesPlace& place) {
    JpegHeaderWalk walk;
    if (data == nullptr || size < 2 || data[0] != 0xFF || data[1] != 0xD8) {
        walk.faults.push_back({JD_E_NO_SOI, 0, "not a JPEG stream (no start-of-image marker)"});
        return walk;
    }
    Walker walker(data, size, place, &walk);
    walker.Run();
    walker.NameFourComponents();
    return walk;
}

// Makes the checks of ReadScanHeader in its order and returns at the first that fails; a default
// fault means that none did. It also returns one when the walk did not reach a scan, in which case
// walk.faults holds the reason.
JpegHeaderFault CheckJpegScanHeader(const uint8_t* data, size_t size, const JpegHeaderWalk& walk,
                                    const JpegBytesPlace& place) {
    if (!walk.scanReached) return {};
    const size_t at = walk.scanOffset;
    // size - at cannot wrap: the walk saw both marker bytes at scanOffset, provided size is the
    // one it was given.
    auto has = [&](size_t offset, size_t count) {
        return offset <= size - at && count <= size - at - offset;
    };
    const std::string scan = FormatText("the scan header (SOS) at byte %" PRIu64, U64(place.base + at));
    const std::string cut =
        scan + FormatText(" is cut short by %s at byte %" PRIu64,
                          place.thumbnail ? "the end of the thumbnail" : "the end of the file",
                          U64(place.base + size));
    if (!has(2, 2)) return {JD_E_UNSUPPORTED_MARKER, at, cut};
    uint32_t length = Big16(data + at + 2);
    if (length < 3)
        return {JD_E_UNSUPPORTED_MARKER, at,
                scan + FormatText(" has length %" PRIu32 ", too short for its component count", length)};
    if (!has(4, 1)) return {JD_E_UNSUPPORTED_MARKER, at, cut};
    uint32_t count = data[at + 4];
    if (count != 1 && count != 3)
        return {JD_E_UNSUPPORTED_LAYOUT, at,
                scan + FormatText(" names %" PRIu32 " components (only 1 or 3 are supported)", count)};
    if (!walk.frameRead) return {JD_E_UNSUPPORTED_LAYOUT, at, scan + " comes before any frame header (SOF0)"};
    if (count != walk.componentCount)
        return {JD_E_UNSUPPORTED_LAYOUT, at,
                scan + FormatText(" codes %" PRIu32 " of the frame's %" PRIu32
                                  " components: only one scan holding all of them is supported",
                                  count, walk.componentCount)};
    // Length 8 for one component and 12 for three.
    if (length != 6 + 2 * count)
        return {
            JD_E_UNSUPPORTED_MARKER, at,
            scan + FormatText(" has length %" PRIu32 " (a scan of %" PRIu32 " component%s takes %" PRIu32 ")",
                              length, count, count == 1 ? "" : "s", 6 + 2 * count)};
    // Indexed by the component's place in the frame, not in the scan, which may list them in
    // another order. bound has bit k set once component k is named.
    uint32_t bound = 0, dcTable[3] = {0, 0, 0}, acTable[3] = {0, 0, 0};
    for (uint32_t j = 0; j < count; ++j) {
        if (!has(5 + 2 * j, 2)) return {JD_E_UNSUPPORTED_MARKER, at, cut};
        uint32_t selector = data[at + 5 + 2 * j], tables = data[at + 6 + 2 * j];
        uint32_t k = 0;
        while (k < walk.componentCount && walk.components[k].id != selector) ++k;
        // The first component with the wanted identifier is taken; reaching componentCount means
        // that none has it, and the message then lists those that exist.
        if (k == walk.componentCount) {
            std::string ids;
            for (uint32_t i = 0; i < walk.componentCount; ++i)
                ids += FormatText("%s%" PRIu32, i == 0 ? "" : ", ", walk.components[i].id);
            return {JD_E_UNKNOWN_COMPONENT, at,
                    scan + FormatText(" names component %" PRIu32 ", which the frame header at byte %" PRIu64
                                      " does not "
                                      "have (its components are %s)",
                                      selector, U64(place.base + walk.frameOffset), ids.c_str())};
        }
        // The scan names as many components as the frame has, so without repeats each one is bound
        // and both table arrays are filled when the loop ends.
        if (bound & (1u << k))
            return {JD_E_UNSUPPORTED_LAYOUT, at,
                    scan + FormatText(" names component %" PRIu32 " twice", selector)};
        bound |= 1u << k;
        dcTable[k] = tables >> 4;
        acTable[k] = tables & 15;
    }
    // Tables are checked only after all selectors, so an unknown or repeated component is reported
    // before a missing table.
    for (uint32_t k = 0; k < walk.componentCount; ++k) {
        uint32_t id = walk.components[k].id;
        for (int ac = 0; ac < 2; ++ac) {
            uint32_t table = ac ? acTable[k] : dcTable[k];
            const bool* defined = ac ? walk.acDefined : walk.dcDefined;
            // Must precede the lookup in defined, which HuffmanTables fills only for identifiers 0
            // to 3.
            if (table > 3)
                return {JD_E_BAD_HUFFMAN_TABLE, at,
                        scan + FormatText(" gives component %" PRIu32 " %s Huffman table %" PRIu32
                                          " (only 0-3 exist)",
                                          id, ac ? "AC" : "DC", table)};
            if (!defined[table])
                return {
                    JD_E_BAD_HUFFMAN_TABLE, at,
                    FormatText("component %" PRIu32 " uses %s Huffman table %" PRIu32
                               ", which no DHT segment before the scan header at byte %" PRIu64 " defines",
                               id, ac ? "AC" : "DC", table, U64(place.base + at))};
        }
        uint32_t quant = walk.components[k].tables;
        // The range is tested before quantDefined is indexed, since QuantTables sets only slots 0
        // to 3.
        if (quant > 3 || !walk.quantDefined[quant])
            return {
                // The temporary string behind c_str() lives until the whole expression ends, so
                // FormatText can still read it.
                JD_E_UNSUPPORTED_LAYOUT, at,
                FormatText("component %" PRIu32 " uses quantisation table %" PRIu32 ", which %s", id, quant,
                           quant > 3 ? "does not exist (only 0-3)"
                                     : ("no DQT segment before the scan header at byte " +
                                        std::to_string(place.base + at) + " defines")
                                           .c_str())};
    }
    // Covers the three bytes after the component entries, which nothing above has read.
    if (!has(0, size_t{length} + 2)) return {JD_E_UNSUPPORTED_MARKER, at, cut};
    return {};
}
