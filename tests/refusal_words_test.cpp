// The words hosts give for a refusal (host/jpeg_words.h): what the decoder
// met and at which byte, found by the host's own walk over the headers
// (host/header_walk.h). Each crafted stream is refused by the decoder with
// the code the words belong to; over mutated and real files the host's walk
// predicts the decoder's code, finds the thumbnail the decoder makes, and
// never falls back to the code's general meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "band_host.h"
#include "bandjpeg.h"
#include "corpus_files.h"
#include "exif_builder.h"
#include "exif_thumbnail.h"
#include "file_bytes.h"
#include "header_walk.h"
#include "jpeg_builder.h"
#include "jpeg_image.h"
#include "jpeg_words.h"
#include "reference_jpeg.h"

namespace {

// Parts laid one after another, with the offset of each.
struct Stream {
    Bytes bytes;
    // Holds each part's offset as it was laid down, so expected words can be worked out from the
    // parts and stay right when an earlier part changes size.
    std::vector<size_t> at;
    explicit Stream(std::initializer_list<Bytes> parts) {
        for (const Bytes& part : parts) {
            // The offset is taken before the insert, while the size still equals the place where
            // this part begins.
            at.push_back(bytes.size());
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
    }
    std::string Byte(size_t part) const { return "byte " + std::to_string(at[part]); }
};

// The decoder's code for the stream at the stage: ProcessJpegHeaders, or
// StartJpegImage after a walk that succeeded.
uint32_t DecoderCode(const Bytes& jpeg, JpegStage stage) {
    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    uint32_t code = ProcessJpegHeaders(image);
    // The scan start is only meaningful after headers that were accepted, so a header failure
    // becomes ~0u here. That matches no expected code, so a broken fixture shows up as a failure
    // instead of passing with a header code.
    if (stage == JpegStage::kScanHeader) code = code != 0 ? ~0u : StartJpegImage(image);
    TermJpegImage(image);
    return code;
}

// DC and AC tables of two 1-bit codes each.
const HuffmanSpec kDc{0, 0, {2}, {0x00, 0x00}};
const HuffmanSpec kAc{1, 0, {2}, {0x00, 0x00}};

// Drops the two marker bytes and the two length bytes, so the same contents can be put behind
// another marker or a false length.
Bytes Payload(const Bytes& segment) { return Bytes(segment.begin() + 4, segment.end()); }

// One crafted stream with two expectations that are checked in turn: the code the decoder returns
// at the stage, then the words the host derives from the same bytes and that code.
struct WordsCase {
    std::string name;
    Bytes jpeg;
    JpegStage stage;
    uint32_t code;
    std::string words;
};

// Each block spoils one thing in an otherwise plain grey stream. The same bytes serve the decoder
// and the expected words, and offsets come from Stream except where the spoilt segment directly
// follows SOI, at byte 2.
std::vector<WordsCase> HeaderCases() {
    // Sizes to trace offsets by: SOI 2 bytes, DQT 69 (4 + 1 + 64), each DHT 23 (4 + 1 + 16 + 2
    // symbols), grey SOF0 13. What follows the DQT therefore stands at byte 71.
    const Bytes dqt = Dqt8(0, 1), dc = Dht(kDc), ac = Dht(kAc), grey = Sof0(16, 16), sos = Sos(1);
    // One byte of scan data, then EOI. A 16 x 16 grey frame has four blocks, and each takes a
    // 1-bit DC code and a 1-bit end-of-block code, so eight zero bits fill the scan exactly.
    const Bytes tail = {0x00, 0xFF, 0xD9};
    std::vector<WordsCase> cases;
    {
        Stream s({Soi(), dqt, {0x00, 0x12, 0x34}, dc, ac, grey, sos, tail});
        cases.push_back({"bytes that are no marker", s.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
                         "3 bytes that are no marker at " + s.Byte(2) + ", after the DQT segment at " +
                             s.Byte(1) + ", before marker DHT (0xFF 0xC4)"});
    }
    {
        // The count must pass over 0xFF 0x00, which is no marker, and stop before the two 0xFF
        // that lead into the DHT marker. Six bytes are inserted but only 0x12 0xFF 0x00 0x34 are
        // counted.
        Stream s({Soi(), dqt, {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF}, dc, ac, grey, sos, tail});
        cases.push_back({"no marker, with 0xFF 0x00 and fill bytes in it", s.bytes, JpegStage::kHeaders,
                         JD_E_UNSUPPORTED_MARKER,
                         "4 bytes that are no marker at " + s.Byte(2) + ", after the DQT segment at " +
                             s.Byte(1) + ", before marker DHT (0xFF 0xC4)"});
    }
    {
        // A length counts its own two bytes, so a length of 0 puts the next segment at 2 + 2 + 0 =
        // byte 4, on the length field itself. Its two zero bytes and the extra 0x00 make the 3
        // bytes reported, and the DQT follows at byte 7.
        Stream s({Soi(), SegmentWithLength(0xE0, 0, {}), {0x00}, dqt, dc, ac, grey, sos, tail});
        cases.push_back(
            {"a length field of 0", s.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
             "3 bytes that are no marker at byte 4, after the APP0 segment at byte 2 (whose length "
             "field says 0), before marker DQT (0xFF 0xDB)"});
    }
    {
        Stream s({Soi(), {0x12, 0x34}});
        cases.push_back({"no marker anywhere after", s.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
                         "the bytes at byte 2 are no marker (0x12 0x34), and no marker follows them"});
    }
    {
        // A gap made of 0xFF alone has its own wording. The DHT's own 0xFF is not counted, so the
        // two inserted bytes at 71 and 72 are the whole run.
        Stream s({Soi(), dqt, {0xFF, 0xFF}, dc, ac, grey, sos, tail});
        cases.push_back({"fill bytes", s.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
                         "2 fill bytes (0xFF) at " + s.Byte(2) + ", after the DQT segment at " + s.Byte(1) +
                             ", before marker DHT (0xFF 0xC4): fill bytes are not accepted between header "
                             "segments"});
    }
    {
        // The 8 bytes that follow the marker are the two of the length field and the six of the
        // payload, since the length of 600 counts itself as well.
        Stream s({Soi(), dqt, dc, ac, SegmentWithLength(0xE1, 600, {'E', 'x', 'i', 'f', 0, 0})});
        cases.push_back({"a segment running past the end", s.bytes, JpegStage::kHeaders,
                         JD_E_UNSUPPORTED_MARKER,
                         "the APP1 segment at " + s.Byte(4) +
                             " runs past the end of the file: its length field says 600 bytes, 8 follow it"});
    }
    {
        // Only one of the two length bytes exists, so there is no length to report, and the words
        // give the end of the file instead: 2 + 69 + 3 = byte 74.
        Stream s({Soi(), dqt, {0xFF, 0xDB, 0x00}});
        cases.push_back({"a segment cut inside its length field", s.bytes, JpegStage::kHeaders,
                         JD_E_UNSUPPORTED_MARKER,
                         "the DQT segment at " + s.Byte(2) + " is cut short by the end of the file at byte " +
                             std::to_string(s.bytes.size())});
    }
    {
        // Every segment is whole and the stream ends exactly where the next marker should begin,
        // at byte 130, so the missing scan is the only thing to report.
        Stream s({Soi(), dqt, dc, ac, grey});
        cases.push_back({"no scan", s.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
                         "the headers run to the end of the file at byte " + std::to_string(s.bytes.size()) +
                             ": no start-of-scan marker (SOS) was found"});
    }
    struct MarkerCase {
        uint8_t code;
        std::string words;  // after "... at byte N"
    };
    // Each # is replaced by the marker's offset in the loop below. A row without one would make
    // the replace throw, because find would return npos.
    const MarkerCase markers[] = {
        {0xD0, "marker RST0 (0xFF 0xD0) at # is not allowed before the scan"},
        {0xD9, "the end-of-image marker (EOI) at # comes before any image data"},
        {0xD8, "a second start-of-image marker (SOI) at #"},
        {0xDC, "marker DNL (0xFF 0xDC) at # is not allowed before the scan"},
        {0xCC, "arithmetic-coding conditioning (DAC) at # is not supported"},
        {0xF3, "marker JPG3 (0xFF 0xF3) at # is not allowed before the scan"},
        {0x01, "marker TEM (0xFF 0x01) at # is not allowed before the scan"},
        {0xC2, "progressive JPEG (SOF2) at # is not supported"},
        {0xC9, "arithmetic coding (SOF9) at # is not supported"},
        {0xC3, "lossless JPEG (SOF3) at # is not supported"},
    };
    for (const MarkerCase& m : markers) {
        // Codes 0xC0 to 0xCF get the grey frame's contents as a whole segment, so nothing but the
        // marker code is at fault. DAC (0xCC) and the codes outside that range go in as two bare
        // bytes and must be named from the code alone.
        Bytes marker = m.code >= 0xC0 && m.code <= 0xCF && m.code != 0xCC ? Segment(m.code, Payload(grey))
                                                                          : Bytes{0xFF, m.code};
        Stream s({Soi(), dqt, marker, dc, ac, grey, sos, tail});
        std::string words = m.words;
        words.replace(words.find('#'), 1, s.Byte(2));
        cases.push_back({"marker " + JpegMarkerName(m.code), s.bytes, JpegStage::kHeaders,
                         JD_E_UNSUPPORTED_MARKER, words});
    }
    {
        Bytes sof1 = Segment(0xC1, Payload(grey));
        // Index 4 is the first byte after marker and length, the sample precision. The same 12
        // bits in a SOF0 frame give JD_E_BAD_PRECISION further down, while here the refusal is of
        // the SOF1 marker.
        sof1[4] = 12;
        Stream s({Soi(), dqt, sof1, sos});
        cases.push_back(
            {"12-bit extended", s.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
             "extended sequential JPEG (SOF1, 12-bit samples) at " + s.Byte(2) + " is not supported"});
    }
    {
        // The three payload bytes and the length field do add up to 5, so the segment is intact
        // and only the size is wrong for a DRI.
        Stream s({Soi(), SegmentWithLength(0xDD, 5, {0, 1, 0}), dqt, dc, ac, grey, sos, tail});
        cases.push_back({"DRI length", s.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
                         "the DRI segment at byte 2 has length 5 (a restart interval takes 4)"});
    }
    {
        Bytes slot4 = dqt;
        // The byte at index 4 holds the precision code in its high four bits and the table slot in
        // its low four: 0x04 is slot 4 with 8-bit entries, and 0x20 below is precision code 2 for
        // slot 0.
        slot4[4] = 0x04;
        Bytes precision2 = dqt;
        precision2[4] = 0x20;
        // All 65 table bytes are present in the file, but a length of 40 covers only 40 - 2 = 38
        // of them. The declared length has to stop the table, not the end of the data.
        Bytes shortTable = SegmentWithLength(0xDB, 40, Payload(dqt));
        Stream s4({Soi(), slot4}), s2({Soi(), precision2}), sShort({Soi(), shortTable});
        cases.push_back({"DQT slot 4", s4.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
                         "the DQT segment at byte 2 defines quantisation table 4 (only 0-3 exist)"});
        cases.push_back(
            {"DQT precision 2", s2.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
             "the DQT segment at byte 2 gives table 0 precision code 2 (only 0, 8-bit, or 1, 16-bit)"});
        cases.push_back(
            {"DQT table beyond its length", sShort.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
             "the DQT segment at byte 2 ends inside table 0 (its length 40 leaves 38 bytes of the 65 "
             "the table takes)"});
    }
    {
        Bytes class2 = Dht(HuffmanSpec{2, 0, {2}, {0, 0}});
        // Only two 1-bit codes exist, so a third code of length 1 oversubscribes the code space.
        Bytes oversubscribed = Dht(HuffmanSpec{0, 1, {3}, {0, 1, 2}});
        // A length of 20 leaves 18 bytes: the class and identifier byte, 16 counts and one symbol.
        // The counts promise two symbols, hence 19. This is a fault of the segment's extent, so
        // its code differs from the table faults beside it.
        Bytes shortSymbols = SegmentWithLength(0xC4, 20, Payload(dc));
        Stream c({Soi(), dqt, class2, grey, sos}), o({Soi(), dqt, oversubscribed, grey, sos}),
            y({Soi(), shortSymbols});
        cases.push_back(
            {"DHT class 2", c.bytes, JpegStage::kHeaders, JD_E_BAD_HUFFMAN_TABLE,
             "the DHT segment at " + c.Byte(2) +
                 " defines table class 2, identifier 0 (only class 0, DC, or 1, AC, and identifiers "
                 "0-3)"});
        cases.push_back({"DHT codes oversubscribed", o.bytes, JpegStage::kHeaders, JD_E_BAD_HUFFMAN_TABLE,
                         "the DHT segment at " + o.Byte(2) +
                             " gives DC table 1 more codes than code lengths of up to 16 bits can hold"});
        // 300 codes of 15 and 16 bits: the code space holds them, a table of
        // byte symbols does not.
        Bytes many = {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 100};
        // The 300 symbols are really present, so the segment's length agrees with its counts and
        // the number of codes is what remains to refuse.
        many.resize(many.size() + 300, 0x01);
        Stream m({Soi(), dqt, Segment(0xC4, many), grey, sos});
        cases.push_back({"DHT of more than 256 codes", m.bytes, JpegStage::kHeaders, JD_E_BAD_HUFFMAN_TABLE,
                         "the DHT segment at " + m.Byte(2) +
                             " gives DC table 0 300 codes (a table has at most 256, one per byte value)"});
        cases.push_back(
            {"DHT symbols beyond its length", y.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_MARKER,
             "the DHT segment at byte 2 ends inside the symbols of DC table 0 (its length 20 leaves 18 "
             "bytes of the 19 the table takes)"});
    }
    {
        Bytes precision12 = grey;
        precision12[4] = 12;
        Bytes height0 = Sof0(16, 0);
        Bytes two = Sof0(16, 16, 0x11);
        // Index 9 is the component count. The length still fits three components, so the expected
        // words also show that an unsupported count is reported ahead of a length that disagrees
        // with it.
        two[9] = 2;
        Bytes chroma = Sof0(16, 16, 0x11);
        // Component entries start at index 10 and take three bytes each (identifier, sampling,
        // table), so index 14 is the sampling of the second component.
        chroma[14] = 0x22;
        Stream p({Soi(), dqt, precision12, sos}), h({Soi(), dqt, height0, sos}), t({Soi(), dqt, two, sos}),
            c({Soi(), dqt, chroma, sos});
        cases.push_back({"precision 12", p.bytes, JpegStage::kHeaders, JD_E_BAD_PRECISION,
                         "the frame header (SOF0) at " + p.Byte(2) +
                             " gives 12-bit samples, which are not supported (only 8-bit)"});
        cases.push_back(
            {"height 0", h.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_LAYOUT,
             "the frame header (SOF0) at " + h.Byte(2) +
                 " gives height 0 (rows left to a DNL segment after the scan), which is not supported"});
        cases.push_back({"two components", t.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_LAYOUT,
                         "the frame header (SOF0) at " + t.Byte(2) +
                             " has 2 components, which are not supported (only 1 or 3)"});
        Bytes width0 = Sof0(0, 16), greyFactor0 = grey;
        // The sampling byte holds the horizontal factor in its high four bits and the vertical in
        // its low four, so 0x01 reads as 0 across and 1 down.
        greyFactor0[11] = 0x01;
        // The short frame promises one component but ends at its count: 8 bytes where 8 + 3 = 11
        // are needed. The two-frame stream repeats a valid frame, so its words must give both
        // offsets, 71 and 84.
        Stream w({Soi(), dqt, width0, sos}), g({Soi(), dqt, greyFactor0, sos}),
            shortFrame({Soi(), dqt, Segment(0xC0, {8, 0, 16, 0, 16, 1}), dc, sos}),
            twoFrames({Soi(), dqt, grey, grey, sos});
        cases.push_back(
            {"width 0", w.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_LAYOUT,
             "the frame header (SOF0) at " + w.Byte(2) + " gives width 0: the image has no columns"});
        // The literal is split after \xC3\x97, the UTF-8 multiplication sign, because a hex escape
        // takes in every hex digit that follows. Joined to the next digit it would read \x971,
        // which does not fit a char.
        cases.push_back({"grey sampling factor 0", g.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_LAYOUT,
                         "the frame header (SOF0) at " + g.Byte(2) +
                             " gives its only component the sampling 0\xC3\x97"
                             "1, which T.81 does not define (factors 1-4)"});
        cases.push_back({"frame header shorter than its components", shortFrame.bytes, JpegStage::kHeaders,
                         JD_E_UNSUPPORTED_MARKER,
                         "the frame header (SOF0) at " + shortFrame.Byte(2) +
                             " has length 8 (a frame of 1 component takes 11)"});
        cases.push_back({"a second frame header", twoFrames.bytes, JpegStage::kHeaders,
                         JD_E_UNSUPPORTED_MARKER,
                         "a second frame header (SOF0) at " + twoFrames.Byte(3) + " follows the one at " +
                             twoFrames.Byte(2) + " (one frame per image)"});
        cases.push_back({"chroma 2x2", c.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_LAYOUT,
                         "the frame header (SOF0) at " + c.Byte(2) +
                             " gives component 2 the sampling 2\xC3\x97"
                             "2, which is not supported (only the first component may be sampled other than "
                             "1\xC3\x97"
                             "1)"});
    }
    {
        // Four components; an Adobe APP14 with transform 2, even after the
        // frame, makes them YCCK.
        Bytes four = {8, 0, 16, 0, 16, 4};
        for (uint8_t id = 1; id <= 4; ++id) four.insert(four.end(), {id, 0x11, 0x00});
        // The last payload byte is the transform. The decoder's code is the same with or without
        // this segment, and only the words change, so the explanation has to look past the frame
        // it reports.
        Bytes adobe = Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2});
        Stream cmyk({Soi(), dqt, Segment(0xC0, four), sos}),
            ycck({Soi(), dqt, Segment(0xC0, four), adobe, sos});
        cases.push_back({"CMYK", cmyk.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_LAYOUT,
                         "the frame header (SOF0) at " + cmyk.Byte(2) +
                             " has 4 components (CMYK), which are not supported (only 1 or 3)"});
        cases.push_back(
            {"YCCK", ycck.bytes, JpegStage::kHeaders, JD_E_UNSUPPORTED_LAYOUT,
             "the frame header (SOF0) at " + ycck.Byte(2) +
                 " has 4 components (YCCK, Adobe transform 2), which are not supported (only 1 or 3)"});
    }
    return cases;
}

// These streams pass the header walk and are refused only when the scan starts, so tables and
// components that do not match the scan belong here and not among the header cases.
std::vector<WordsCase> ScanHeaderCases() {
    const Bytes dqt = Dqt8(0, 1), dc = Dht(kDc), ac = Dht(kAc), grey = Sof0(16, 16),
                colour = Sof0(16, 16, 0x22);
    const Bytes tail = {0x00, 0xFF, 0xD9};
    std::vector<WordsCase> cases;
    // Fills in the one # of the words with the offset of part scanPart, the scan header. That
    // index has to follow the part list: it is 5 with both DHT segments present and 4 when a part
    // is left out.
    auto add = [&](const std::string& name, Stream s, size_t scanPart, uint32_t code, std::string words) {
        size_t hash = words.find('#');
        if (hash != std::string::npos) words.replace(hash, 1, s.Byte(scanPart));
        cases.push_back({name, s.bytes, JpegStage::kScanHeader, code, words});
    };
    Bytes dcTable1 = Sos(1);
    // In a scan header index 4 is the component count, followed by two bytes per component:
    // identifier, then DC table in the high and AC table in the low four bits. 0x10 asks for DC
    // table 1 and AC table 0.
    dcTable1[6] = 0x10;
    add("undefined DC table", Stream({Soi(), dqt, dc, ac, grey, dcTable1, tail}), 5, JD_E_BAD_HUFFMAN_TABLE,
        "component 1 uses DC Huffman table 1, which no DHT segment before the scan header at # defines");
    add("undefined AC table", Stream({Soi(), dqt, dc, grey, Sos(1), tail}), 4, JD_E_BAD_HUFFMAN_TABLE,
        "component 1 uses AC Huffman table 0, which no DHT segment before the scan header at # defines");
    add("undefined quantisation table", Stream({Soi(), Dqt8(1, 1), dc, ac, grey, Sos(1), tail}), 5,
        JD_E_UNSUPPORTED_LAYOUT,
        "component 1 uses quantisation table 0, which no DQT segment before the scan header at # defines");
    Bytes component5 = Sos(1);
    component5[5] = 5;
    // The frame offset is written out because # already stands for the scan header: 2 + 69 + 23 +
    // 23 = 117. It must be changed by hand if the parts before the frame change size.
    add("unknown component", Stream({Soi(), dqt, dc, ac, grey, component5, tail}), 5, JD_E_UNKNOWN_COMPONENT,
        "the scan header (SOS) at # names component 5, which the frame header at byte 117 does not have (its "
        "components are 1)");
    Bytes threeUnknown = Sos(3);
    threeUnknown[9] = 7;
    add("unknown component of three", Stream({Soi(), dqt, dc, ac, colour, threeUnknown, tail}), 5,
        JD_E_UNKNOWN_COMPONENT,
        "the scan header (SOS) at # names component 7, which the frame header at byte 117 does not have (its "
        "components are 1, 2, 3)");
    Bytes fourComponents = Sos(1);
    // The length stays at the 8 bytes of a one-component scan, so the count must be refused before
    // the length is compared with it.
    fourComponents[4] = 4;
    add("four components in the scan", Stream({Soi(), dqt, dc, ac, grey, fourComponents, tail}), 5,
        JD_E_UNSUPPORTED_LAYOUT, "the scan header (SOS) at # names 4 components (only 1 or 3 are supported)");
    add("no frame", Stream({Soi(), dqt, dc, ac, Sos(1), tail}), 4, JD_E_UNSUPPORTED_LAYOUT,
        "the scan header (SOS) at # comes before any frame header (SOF0)");
    add("one scan per component", Stream({Soi(), dqt, dc, ac, colour, Sos(1), tail}), 5,
        JD_E_UNSUPPORTED_LAYOUT,
        "the scan header (SOS) at # codes 1 of the frame's 3 components: only one scan holding all of them "
        "is "
        "supported");
    Bytes twice = Sos(3);
    // Index 7 is the second component's identifier, so the scan now names 1, 1, 3.
    twice[7] = 1;
    add("a component named twice", Stream({Soi(), dqt, dc, ac, colour, twice, tail}), 5,
        JD_E_UNSUPPORTED_LAYOUT, "the scan header (SOS) at # names component 1 twice");
    // The six payload bytes are unchanged, so a length of 9 takes in the 0x00 of the tail. The
    // segment still ends inside the file, which leaves the length itself as the fault.
    add("scan header length",
        Stream({Soi(), dqt, dc, ac, grey, SegmentWithLength(0xDA, 9, Payload(Sos(1))), tail}), 5,
        JD_E_UNSUPPORTED_MARKER, "the scan header (SOS) at # has length 9 (a scan of 1 component takes 8)");
    // The byte 0x02 stands where the count would be, and a count of 2 would give
    // JD_E_UNSUPPORTED_LAYOUT. Expecting the marker code shows that nothing beyond the declared
    // length is taken for the count.
    add("scan header length 2, before its component count",
        Stream({Soi(), dqt, dc, ac, grey, SegmentWithLength(0xDA, 2, {}), {0x02, 0xFF, 0xD9}}), 5,
        JD_E_UNSUPPORTED_MARKER,
        "the scan header (SOS) at # has length 2, too short for its component count");
    return cases;
}

TEST(RefusalWords, NameWhatTheDecoderMetAndWhere) {
    std::vector<WordsCase> cases = HeaderCases();
    for (WordsCase& c : ScanHeaderCases()) cases.push_back(c);
    for (const WordsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Words are only worth comparing for a code the decoder really gives, so a wrong code ends
        // the test here, and the remaining cases do not run.
        ASSERT_EQ(DecoderCode(c.jpeg, c.stage), c.code);
        EXPECT_EQ(ExplainJpegFailure(c.jpeg.data(), c.jpeg.size(), c.code, c.stage), c.words);
    }
}

// The thumbnail's own bytes explain its refusal, at the file's offsets.
TEST(RefusalWords, ThumbnailRefusalFromItsOwnBytes) {
    Bytes thumbnail = EncodeFixture(EncodeSettings{24, 16});
    Bytes progressive = thumbnail;
    // Starts after SOI and steps from marker to marker, 2 marker bytes plus the length, until
    // SOF0. It depends on the encoder writing a baseline frame, as there is no check for the end
    // of the data.
    size_t frame = 2;
    while (progressive[frame + 1] != 0xC0)
        frame += 2 + ((size_t{progressive[frame + 2]} << 8) | progressive[frame + 3]);
    // Changing just the marker code keeps every length and offset, so the thumbnail can still be
    // found whole inside the Exif block.
    progressive[frame + 1] = 0xC2;
    Bytes jpeg = InsertAfterSoi(EncodeFixture(EncodeSettings{40, 24}),
                                App1Segment(BuildExifTiff(ExifContent{"", "", "", progressive}, true)));
    size_t offset = 0, length = 0;
    ASSERT_TRUE(FindExifThumbnail(jpeg.data(), jpeg.size(), &offset, &length));
    EXPECT_EQ(length, progressive.size());
    ASSERT_TRUE(std::equal(progressive.begin(), progressive.end(),
                           jpeg.begin() + static_cast<std::ptrdiff_t>(offset)));

    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    // The outer image must be accepted although its thumbnail is unusable; the refusal only
    // appears when the thumbnail's own headers are processed.
    ASSERT_EQ(ProcessJpegHeaders(image), 0u);
    ASSERT_EQ(IsExifThumb(image), 1);
    EXPECT_EQ(static_cast<size_t>(GetExifThumb(image)->dataStart - jpeg.data()), offset);
    // The thumbnail's record is reached through the image's, so its code is fetched before
    // TermJpegImage and only the number is used afterwards.
    uint32_t code = ProcessJpegHeaders(GetExifThumb(image));
    TermJpegImage(image);
    ASSERT_EQ(code, JD_E_UNSUPPORTED_MARKER);
    EXPECT_EQ(ExplainThumbnailFailure(jpeg.data(), jpeg.size(), code, JpegStage::kHeaders),
              "progressive JPEG (SOF2) at byte " + std::to_string(offset + frame) + " is not supported");
}

// What the decoder did with a stream, and what the host's walk says of it.
void ExpectHostAgrees(const Bytes& jpeg, const std::string& what) {
    JpegImage* image = InitJpegImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    // A fatal assertion in this helper returns from the helper alone, so a caller that wants to
    // stop has to ask HasFailure itself.
    ASSERT_NE(image, nullptr);
    uint32_t headers = ProcessJpegHeaders(image);
    JpegHeaderWalk walk = WalkJpegHeaders(jpeg.data(), jpeg.size());
    // The walk may collect several faults, but the decoder stops at one, so the first in the list
    // is the prediction, and an empty list predicts 0.
    uint32_t predicted = walk.faults.empty() ? 0 : walk.faults.front().code;
    EXPECT_EQ(predicted, headers) << what;
    // Running out of memory has no byte in the stream to point at, so that code is exempt from the
    // demand for specific words.
    if (headers != 0 && headers != JD_E_NO_MEMORY) {
        std::string words = ExplainJpegFailure(jpeg.data(), jpeg.size(), headers, JpegStage::kHeaders);
        EXPECT_NE(words, JpegCodeMeaning(headers)) << what;
    }
    if (headers == 0) {
        uint32_t scan = StartJpegImage(image);
        // Reuses the finished header walk, since the scan check needs the frame and tables found
        // there. A code of 0 means the host expects the scan to start.
        JpegHeaderFault fault = CheckJpegScanHeader(jpeg.data(), jpeg.size(), walk);
        EXPECT_EQ(fault.code, scan) << what;
        if (scan != 0 && scan != JD_E_NO_MEMORY) {
            EXPECT_NE(ExplainJpegFailure(jpeg.data(), jpeg.size(), scan, JpegStage::kScanHeader),
                      JpegCodeMeaning(scan))
                << what;
        }
    }
    // The thumbnail: found where the decoder made it, and its refusal explained.
    size_t offset = 0, length = 0;
    // Checked even when the headers were refused, because the decoder may have made the thumbnail
    // before it met the fault.
    bool found = FindExifThumbnail(jpeg.data(), jpeg.size(), &offset, &length);
    JpegImage* thumbnail = GetExifThumb(image);
    EXPECT_EQ(found, thumbnail != nullptr) << what;
    // The comparison above does not stop the function, so both conditions are needed before the
    // pointer and offset are used together.
    if (found && thumbnail != nullptr) {
        EXPECT_EQ(offset, static_cast<size_t>(thumbnail->dataStart - jpeg.data())) << what;
        EXPECT_EQ(length, thumbnail->dataSize) << what;
        uint32_t code = ProcessJpegHeaders(thumbnail);
        // The walk sees only the thumbnail's bytes, so its end is the thumbnail's end and not the
        // file's, the same limits as the decoder's record has.
        JpegHeaderWalk own = WalkJpegHeaders(jpeg.data() + offset, length);
        EXPECT_EQ(own.faults.empty() ? 0 : own.faults.front().code, code) << what << " (thumbnail)";
        if (code != 0 && code != JD_E_NO_MEMORY) {
            EXPECT_NE(ExplainThumbnailFailure(jpeg.data(), jpeg.size(), code, JpegStage::kHeaders),
                      JpegCodeMeaning(code))
                << what << " (thumbnail)";
        }
    }
    TermJpegImage(image);
}

// Every byte of the headers (Exif block and thumbnail included) set one
// higher, one lower and to 0xFF: whatever the decoder then refuses, or
// accepts, the host's walk says the same.
TEST(RefusalWords, HostWalkAgreesWithTheDecoderOnMutatedHeaders) {
    // A camera's layout: Exif with dates, a sound file and a thumbnail, in
    // both byte orders; restart markers; grey.
    ExifContent exif{"2021:03:04 05:06:07", "2021:03:04 05:06:08", "SND_0001.WAV",
                     EncodeFixture(EncodeSettings{24, 16, 3, 2, 1, 60})};
    std::vector<Bytes> sources = {
        InsertAfterSoi(EncodeFixture(EncodeSettings{40, 24}), App1Segment(BuildExifTiff(exif, true))),
        InsertAfterSoi(EncodeFixture(EncodeSettings{40, 24, 3, 1, 2, 75, 2}),
                       App1Segment(BuildExifTiff(exif, false))),
        EncodeFixture(EncodeSettings{17, 9, 1})};
    size_t refusals = 0, mutations = 0;
    for (const Bytes& source : sources) {
        ExpectHostAgrees(source, "unchanged");
        // Up to the first byte after the scan header (the entropy-coded data is not the walk's).
        JpegHeaderWalk walk = WalkJpegHeaders(source.data(), source.size());
        // Without a scan header the offset used for the end of the mutations would mean nothing.
        ASSERT_TRUE(walk.scanReached);
        size_t end =
            walk.scanOffset + 4 + ((size_t{source[walk.scanOffset + 2]} << 8) | source[walk.scanOffset + 3]);
        for (size_t at = 0; at < end; ++at) {
            for (int change = 0; change < 3; ++change) {
                Bytes mutated = source;
                // The casts wrap around: 0xFF plus one becomes 0x00, and 0x00 minus one becomes
                // 0xFF.
                mutated[at] = change == 0   ? static_cast<uint8_t>(source[at] + 1)
                              : change == 1 ? static_cast<uint8_t>(source[at] - 1)
                                            : 0xFF;
                // A byte that is already 0xFF is unchanged by the third change and would only
                // repeat the unmutated run.
                if (mutated == source) continue;
                ExpectHostAgrees(mutated,
                                 "byte " + std::to_string(at) + " set to " + std::to_string(mutated[at]));
                // Stops at the first stream the two disagree on, including fatal failures inside
                // the helper, so one fault does not bury the log under thousands of repeats.
                if (::testing::Test::HasFailure()) return;
                ++mutations;
                // Decodes once more just for the tally. The comparison adds 0 or 1, and the totals
                // are printed but not asserted.
                refusals += DecoderCode(mutated, JpegStage::kHeaders) != 0;
            }
        }
    }
    std::printf("%zu mutated streams, %zu refused in the headers: the host's walk agrees with the decoder\n",
                mutations, refusals);
}

// The real photographs: every refusal is named, and every thumbnail found
// where the decoder makes it.
TEST(RefusalWords, CorpusRefusalsAreNamed) {
    std::vector<std::string> files = CorpusFiles(BANDJPEG_CORPUS_DIR);
    // The photographs are optional: with none found the test is reported as skipped, not as passed
    // or failed.
    if (files.empty()) GTEST_SKIP() << "photo corpus not found at " << BANDJPEG_CORPUS_DIR;
    for (const std::string& file : files) {
        Bytes jpeg = ReadFileBytes((std::string(BANDJPEG_CORPUS_DIR) + "/" + file).c_str());
        // The file name labels each failure, and the loop carries on, so one run lists every
        // photograph on which host and decoder differ.
        ExpectHostAgrees(jpeg, file);
    }
}

}  // namespace
