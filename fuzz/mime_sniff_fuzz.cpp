// libFuzzer target for the sniffing of a body's type (net::SniffMimeType,
// net::SniffContentType). Checks, beyond memory safety, that
// - only the first net::kSniffedBytes bytes count: bytes added after them
//   change nothing;
// - the type is one of those the rules can give, and the Content-Type is
//   that type, with a charset exactly when it is a text type;
// - "application/octet-stream" comes only for a body whose sniffed bytes
//   hold a binary data byte, and an ASCII letter that opens the body with
//   no binary byte after it gives "text/plain" unless it opens a signature.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/mime_sniff.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::array<std::string_view, 22> kTypes = {"text/html",       "text/xml",
                                                     "application/pdf", "application/postscript",
                                                     "text/plain",      "image/x-icon",
                                                     "image/bmp",       "image/gif",
                                                     "image/webp",      "image/png",
                                                     "image/jpeg",      "audio/aiff",
                                                     "audio/mpeg",      "application/ogg",
                                                     "audio/midi",      "video/avi",
                                                     "audio/wave",      "video/mp4",
                                                     "video/webm",      "application/x-gzip",
                                                     "application/zip", "application/x-rar-compressed"};

bool IsBinaryData(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string_view type = net::SniffMimeType(body);
  const std::string content_type = net::SniffContentType(body);

  const std::string_view header = body.substr(0, net::kSniffedBytes);
  Check(net::SniffMimeType(header) == type);
  if (size >= net::kSniffedBytes) Check(net::SniffMimeType(std::string(body) + '\0') == type);

  const bool binary =
      std::any_of(header.begin(), header.end(), [](char c) { return IsBinaryData(static_cast<unsigned char>(c)); });
  if (type == "application/octet-stream") {
    Check(binary);
  } else {
    Check(std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end());
  }

  const bool text = type.substr(0, 5) == "text/";
  Check(content_type.compare(0, type.size(), type) == 0);
  Check(text ? content_type.find("; charset=utf-", type.size()) == type.size() : content_type == type);

  if (!binary && !header.empty() && ((header[0] | 0x20) >= 'a' && (header[0] | 0x20) <= 'z')) {
    const std::string_view openers[] = {"BM", "GIF8", "RIFF", "FORM", "ID3", "OggS", "MThd", "PK", "Rar!"};
    const bool signature = std::any_of(std::begin(openers), std::end(openers),
                                       [&](std::string_view o) { return header.substr(0, o.size()) == o; });
    if (!signature) Check(type == "text/plain");
  }
  return 0;
}
