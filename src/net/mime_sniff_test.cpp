/*
 * Table-driven checks of SniffMimeType and SniffContentType: each row pairs a labelled body with
 * the exact string expected back, and a failing row is reported by its label. The first test walks
 * every signature, then the boundary each rule turns on, such as whitespace before a tag, letter
 * case, a missing terminator or a body one byte short. The second test checks which bodies get a
 * charset parameter.
 */
#include "net/mime_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace net {
namespace {

using namespace std::string_literals;

// One row of a table: `what` labels the row in a failure message, `body` is the input, and `type`
// is the exact string expected back.
struct Case {
  const char* what;
  std::string body;
  const char* type;
};

// One row per signature, then the edges of each rule.
TEST(MimeSniffTest, EverySignatureAndItsEdges) {
  // Shared prefix of the WebP, AVI and WAVE rows. The s literal keeps the embedded NUL bytes,
  // which a plain C string would cut off at the first one.
  const std::string riff = "RIFF\x10\0\0\0"s;
  // Each MP3 frame row is 417 bytes: a 4-byte frame header plus 413 zero bytes, so a second header
  // starts exactly where the first frame ends. The last two rows pin the sniffed window. With 1445
  // letters the NUL sits at index 1445, outside the window, so the body is text. With 1444 letters
  // it sits at index 1444, the last sniffed byte, so the body is binary.
  const Case cases[] = {
      // Scriptable types: HTML tags, XML, PDF.
      {"doctype", "<!DOCTYPE HTML>", "text/html"},
      {"doctype, any case", "<!doctype html>", "text/html"},
      {"html", "<HTML>", "text/html"},
      {"head", "<head>", "text/html"},
      {"script", "<script>", "text/html"},
      {"iframe", "<iframe src=x>", "text/html"},
      {"h1", "<h1>", "text/html"},
      {"div", "<div>", "text/html"},
      {"font", "<font>", "text/html"},
      {"table", "<table>", "text/html"},
      {"a", "<a href=x>", "text/html"},
      {"style", "<style>", "text/html"},
      {"title", "<TiTlE>", "text/html"},
      {"b", "<b>", "text/html"},
      {"body", "<body>", "text/html"},
      {"br", "<br>", "text/html"},
      {"p", "<p>", "text/html"},
      {"comment", "<!-- x -->", "text/html"},
      {"leading whitespace", " \t\n\x0C\r<!DOCTYPE HTML>", "text/html"},
      {"space ends a tag", "<p class=x>", "text/html"},
      {"tag not terminated", "<pre>", "text/plain"},
      {"tag at the very end", "<html", "text/plain"},
      {"tag after other text", "x<html>", "text/plain"},
      {"vertical tab is not whitespace", "\x0B<html>", "application/octet-stream"},
      {"xml", "<?xml version=\"1.0\"?>", "text/xml"},
      {"xml after whitespace", "\n<?xml", "text/xml"},
      {"xml is case-sensitive", "<?XML", "text/plain"},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"pdf after whitespace", " %PDF-1.7", "text/plain"},
      // PostScript and byte order marks (four bytes at least).
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be", "\xFE\xFF\0a"s, "text/plain"},
      {"utf-16le", "\xFF\xFEh\0"s, "text/plain"},
      {"utf-8 bom", "\xEF\xBB\xBFname: x\n", "text/plain"},
      {"utf-8 bom before html", "\xEF\xBB\xBF<html>", "text/plain"},
      {"utf-16 bom alone", "\xFE\xFF", "text/plain"},
      {"utf-16 bom, then binary", "\xFE\xFF\x01", "application/octet-stream"},
      // Images.
      {"icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"cursor", "\0\0\x02\0\x01\0"s, "image/x-icon"},
      {"bmp", "BM\x36\0"s, "image/bmp"},
      {"gif87a", "GIF87a", "image/gif"},
      {"gif89a", "GIF89a\x01\0"s, "image/gif"},
      {"webp", riff + "WEBPVP8 ", "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n", "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"gif, one byte short", "GIF89", "text/plain"},
      // Audio and video.
      {"aiff", "FORM\0\0\0\x10"s + "AIFF", "audio/aiff"},
      {"mp3 with id3", "ID3\x04\0"s, "audio/mpeg"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"avi", riff + "AVI LIST", "video/avi"},
      {"wave", riff + "WAVEfmt ", "audio/wave"},
      {"mp4 major brand", "\0\0\0\x14"s + "ftypmp42\0\0\0\0isom"s, "video/mp4"},
      {"mp4 compatible brand", "\0\0\0\x18"s + "ftypisom\0\0\0\0iso2mp41"s, "video/mp4"},
      {"ftyp without mp4", "\0\0\0\x14"s + "ftypqt  \0\0\0\0qt  "s, "application/octet-stream"},
      {"ftyp box longer than the body", "\0\0\x10\0"s + "ftypmp42"s, "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"webm, padded doctype", "\x1A\x45\xDF\xA3\x42\x82\x86\0\0webm\x42\x87"s, "video/webm"},
      {"matroska", "\x1A\x45\xDF\xA3\x42\x82\x88matroska"s, "application/octet-stream"},
      // Two MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz, 417 bytes each.
      {"mp3 without id3", "\xFF\xFB\x90\x00"s + std::string(413, '\0') + "\xFF\xFB\x90\x00"s, "audio/mpeg"},
      {"mp3, one frame only", "\xFF\xFB\x90\x00"s + std::string(413, '\0'), "application/octet-stream"},
      // Archives.
      {"gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\0"s, "application/octet-stream"},
      // Text or binary.
      {"empty", "", "text/plain"},
      {"flow file", "name: demo\nservices:\n  web:\n    image: nginx:1\n", "text/plain"},
      {"utf-8 and control bytes of text", "caf\xC3\xA9\t\r\n\x0C\x1B[0m", "text/plain"},
      {"one NUL", "name: demo\0"s, "application/octet-stream"},
      {"a binary byte", "a\x01", "application/octet-stream"},
      {"a unit separator", "a\x1F", "application/octet-stream"},
      {"binary past the sniffed bytes", std::string(kSniffedBytes, 'a') + '\0', "text/plain"},
      {"binary at the last sniffed byte", std::string(kSniffedBytes - 1, 'a') + '\0', "application/octet-stream"},
  };
  // Every row is checked even after a failure, since EXPECT_EQ does not stop the test; the
  // streamed label names the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(SniffMimeType(c.body), c.type) << c.what;
  }
}

// Only text types gain a charset. The UTF-16 byte order marks choose their own; every other text
// body, the UTF-8 mark and the empty body included, gets utf-8. Binary and image types come back
// bare.
TEST(MimeSniffTest, TextTypesNameTheirCharset) {
  const Case cases[] = {
      {"ordinary text", "name: demo\n", "text/plain; charset=utf-8"},
      {"empty", "", "text/plain; charset=utf-8"},
      {"utf-8 bom", "\xEF\xBB\xBFx", "text/plain; charset=utf-8"},
      {"utf-16be bom", "\xFE\xFF\0x"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEx\0"s, "text/plain; charset=utf-16le"},
      {"html", "<html>", "text/html; charset=utf-8"},
      {"xml", "<?xml", "text/xml; charset=utf-8"},
      {"binary", "\0"s, "application/octet-stream"},
      {"image", "GIF89a", "image/gif"},
  };
  // The full header value is compared, so the separator must be exactly a semicolon followed by
  // one space.
  for (const Case& c : cases) {
    EXPECT_EQ(SniffContentType(c.body), c.type) << c.what;
  }
}

}  // namespace
}  // namespace net
