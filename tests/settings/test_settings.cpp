// Settings of the test build: every platform lives on loopback, at fixed
// ports that tests use inside a private network namespace.
#include "core/build_config.h"

namespace build {

const char kVersion[] = TEMBRA_VERSION;
const char kFlowApiUrl[] = "http://127.0.0.1:18082/api/";
const char kComputeApiUrl[] = "http://127.0.0.1:18081/api/";
const char kUpdateHost[] = TEMBRA_TEST_UPDATE_HOST;
// Where the test update host writes the certificate authority it made.
const char kUpdateCaFile[] = TEMBRA_TEST_UPDATE_CA_FILE;
const char kSecretKey[] = "00112233445566778899aabbccddeeff";

}  // namespace build
