#include "net/mime_sniff.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace net {

namespace {

using namespace std::string_view_literals;

// How a row's pattern is compared.
enum class Case { kExact, kInsensitive };  // kInsensitive: A-Z also match a-z
enum class Lead { kNone, kWhitespace };    // kWhitespace: leading whitespace bytes are skipped
enum class End { kAny, kTag };             // kTag: a tag-terminating byte must follow

// One row of a signature table. A 0x00 byte of `mask` makes that byte of
// the pattern match anything; an empty mask compares every byte.
struct Row {
  std::string_view pattern;
  std::string_view type;
  std::string_view mask = {};
  Case letters = Case::kExact;
  Lead lead = Lead::kNone;
  End end = End::kAny;
};

bool IsWhitespace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool IsTagTerminating(unsigned char c) { return c == 0x20 || c == 0x3E; }
bool IsBinaryData(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

unsigned char At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool Matches(std::string_view input, const Row& row) {
  std::size_t s = 0;
  if (row.lead == Lead::kWhitespace) {
    while (s < input.size() && IsWhitespace(At(input, s))) ++s;
  }
  const std::size_t needed = row.pattern.size() + (row.end == End::kTag ? 1 : 0);
  if (input.size() - s < needed) return false;
  for (std::size_t p = 0; p < row.pattern.size(); ++p, ++s) {
    unsigned char mask = row.mask.empty() ? 0xFF : At(row.mask, p);
    const unsigned char want = At(row.pattern, p);
    if (row.letters == Case::kInsensitive && want >= 'A' && want <= 'Z') mask &= 0xDF;
    if ((At(input, s) & mask) != want) return false;
  }
  return row.end == End::kAny || IsTagTerminating(At(input, s));
}

std::string_view FirstMatch(std::string_view input, const Row* begin, const Row* end) {
  const Row* row = std::find_if(begin, end, [&](const Row& r) { return Matches(input, r); });
  return row == end ? std::string_view() : row->type;
}

template <std::size_t N>
std::string_view FirstMatch(std::string_view input, const std::array<Row, N>& rows) {
  return FirstMatch(input, rows.data(), rows.data() + N);
}

constexpr char kHtml[] = "text/html";

Row Tag(std::string_view name) { return {name, kHtml, {}, Case::kInsensitive, Lead::kWhitespace, End::kTag}; }

// The types that may run script: looked for first.
const std::array<Row, 19> kScriptable = {{
    Tag("<!DOCTYPE HTML"),
    Tag("<HTML"),
    Tag("<HEAD"),
    Tag("<SCRIPT"),
    Tag("<IFRAME"),
    Tag("<H1"),
    Tag("<DIV"),
    Tag("<FONT"),
    Tag("<TABLE"),
    Tag("<A"),
    Tag("<STYLE"),
    Tag("<TITLE"),
    Tag("<B"),
    Tag("<BODY"),
    Tag("<BR"),
    Tag("<P"),
    Tag("<!--"),
    {"<?xml", "text/xml", {}, Case::kExact, Lead::kWhitespace},
    {"%PDF-", "application/pdf"},
}};

// PostScript and the byte order marks. A mark counts only in a body of at
// least four bytes.
const std::array<Row, 4> kTextual = {{
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF\0\0"sv, "text/plain", "\xFF\xFF\0\0"sv},
    {"\xFF\xFE\0\0"sv, "text/plain", "\xFF\xFF\0\0"sv},
    {"\xEF\xBB\xBF\0"sv, "text/plain", "\xFF\xFF\xFF\0"sv},
}};

const std::array<Row, 8> kImages = {{
    {"\0\0\x01\0"sv, "image/x-icon"},
    {"\0\0\x02\0"sv, "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF\0\0\0\0WEBPVP"sv, "image/webp", "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
}};

constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv;

const std::array<Row, 6> kAudioVideo = {{
    {"FORM\0\0\0\0AIFF"sv, "audio/aiff", kRiffMask},
    {"ID3", "audio/mpeg"},
    {"OggS\0"sv, "application/ogg"},
    {"MThd\0\0\0\x06"sv, "audio/midi"},
    {"RIFF\0\0\0\0AVI "sv, "video/avi", kRiffMask},
    {"RIFF\0\0\0\0WAVE"sv, "audio/wave", kRiffMask},
}};

const std::array<Row, 3> kArchives = {{
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {"Rar!\x1A\x07\0"sv, "application/x-rar-compressed"},
}};

std::uint32_t BigEndian32(std::string_view s, std::size_t at) {
  return (std::uint32_t{At(s, at)} << 24) | (std::uint32_t{At(s, at + 1)} << 16) | (std::uint32_t{At(s, at + 2)} << 8) |
         std::uint32_t{At(s, at + 3)};
}

// An ISO base media file whose "ftyp" box names the brand "mp4" as major or
// compatible brand.
bool IsMp4(std::string_view s) {
  if (s.size() < 12) return false;
  const std::uint32_t box_size = BigEndian32(s, 0);
  if (s.size() < box_size || box_size % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 are the major brand's version.
  for (std::size_t read = 16; read < box_size && read + 3 <= s.size(); read += 4) {
    if (s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// The length of the EBML variable-size integer that begins at s[at]: one
// more than the number of zero bits before its first set bit, at most 8.
std::size_t VintLength(std::string_view s, std::size_t at) {
  unsigned char mask = 0x80;
  std::size_t length = 1;
  while (length < 8 && (At(s, at) & mask) == 0) {
    mask >>= 1;
    ++length;
  }
  return length;
}

// An EBML document whose DocType element (0x42 0x82), within the first 38
// bytes, holds "webm" after any zero padding.
bool IsWebm(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (std::size_t iter = 4; iter < s.size() && iter < 38; ++iter) {
    if (iter + 1 >= s.size() || At(s, iter) != 0x42 || At(s, iter + 1) != 0x82) continue;
    iter += 2;
    if (iter >= s.size()) return false;
    iter += VintLength(s, iter);
    if (iter + 4 >= s.size()) return false;
    std::size_t at = iter;
    while (at < s.size() && s[at] == '\0') ++at;
    if (s.substr(at, 4) == "webm") return true;
  }
  return false;
}

constexpr std::array<std::uint32_t, 15> kMp3Rates = {0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                                     112000, 128000, 160000, 192000, 224000, 256000, 320000};
constexpr std::array<std::uint32_t, 15> kMp25Rates = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                                      64000, 80000, 96000, 112000, 128000, 144000, 160000};
constexpr std::array<std::uint32_t, 3> kSampleRates = {44100, 48000, 32000};

// An MPEG audio layer III frame header at s[at]: the frame sync (eleven set
// bits), a layer, a bit rate and a sample rate that are not reserved.
bool IsMp3Header(std::string_view s, std::size_t at) {
  if (s.size() < 4 || s.size() - at < 4) return false;
  if (At(s, at) != 0xFF || (At(s, at + 1) & 0xE0) != 0xE0) return false;
  const unsigned layer = (At(s, at + 1) & 0x06) >> 1;
  if (layer == 0) return false;
  if (((At(s, at + 2) & 0xF0) >> 4) == 15) return false;
  if (((At(s, at + 2) & 0x0C) >> 2) == 3) return false;
  return 4 - layer == 3;
}

// Two frame headers in a row, the second where the first frame's length
// says: 144 × bit rate / sample rate for MPEG-1, 72 × bit rate / sample
// rate for MPEG-2 and 2.5 (whose sample rates are a half and a quarter of
// MPEG-1's and whose bit rates are lower), plus one byte of padding.
bool IsMp3WithoutId3(std::string_view s) {
  if (!IsMp3Header(s, 0)) return false;
  const unsigned version = (At(s, 1) & 0x18) >> 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
  if (version == 1) return false;
  const unsigned rate_index = (At(s, 2) & 0xF0) >> 4;
  const bool mpeg1 = version == 3;
  const std::uint32_t bit_rate = mpeg1 ? kMp3Rates[rate_index] : kMp25Rates[rate_index];
  const std::uint32_t frequency = kSampleRates[(At(s, 2) & 0x0C) >> 2] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const std::size_t frame = bit_rate * (mpeg1 ? 144 : 72) / frequency + ((At(s, 2) & 0x02) >> 1);
  if (frame < 4 || frame > s.size()) return false;
  return IsMp3Header(s, frame);
}

std::string_view SniffAudioVideo(std::string_view header) {
  if (auto type = FirstMatch(header, kAudioVideo); !type.empty()) return type;
  if (IsMp4(header)) return "video/mp4";
  if (IsWebm(header)) return "video/webm";
  if (IsMp3WithoutId3(header)) return "audio/mpeg";
  return {};
}

}  // namespace

std::string_view SniffMimeType(std::string_view body) {
  const std::string_view header = body.substr(0, kSniffedBytes);
  for (auto type : {FirstMatch(header, kScriptable), FirstMatch(header, kTextual), FirstMatch(header, kImages),
                    SniffAudioVideo(header), FirstMatch(header, kArchives)}) {
    if (!type.empty()) return type;
  }
  if (std::none_of(header.begin(), header.end(), [](char c) { return IsBinaryData(static_cast<unsigned char>(c)); })) {
    return "text/plain";
  }
  return "application/octet-stream";
}

std::string SniffContentType(std::string_view body) {
  const std::string_view type = SniffMimeType(body);
  if (type.substr(0, 5) != "text/") return std::string(type);
  std::string_view charset = "utf-8";
  if (body.substr(0, 2) == "\xFE\xFF") charset = "utf-16be";
  if (body.substr(0, 2) == "\xFF\xFE") charset = "utf-16le";
  std::string out(type);
  out += "; charset=";
  out += charset;
  return out;
}

}  // namespace net
