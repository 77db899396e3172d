#pragma once
// Settings fixed when the tool is built. They are linked into each
// executable from its own settings object, so a test build can point at
// local fakes without rebuilding the library.

namespace build {

/// The tool's version: the project's VERSION in CMakeLists.txt, the one
/// place it is written.
extern const char kVersion[];

/// Base URL of the flow platform API (http or https).
extern const char kFlowApiUrl[];
/// Base URL of the compute platform API (http or https).
extern const char kComputeApiUrl[];
/// Host of the raw-file endpoint that self-update downloads from.
extern const char kUpdateHost[];
/// PEM bundle of the certificate authorities that self-update trusts for that
/// host; empty means the system's store.
extern const char kUpdateCaFile[];
/// 32 lowercase hexadecimal characters; their bytes are the AES-256 key.
extern const char kSecretKey[];

}  // namespace build
