#pragma once
// What the fuzz targets of the two platforms' replies check per operation.

#include <nlohmann/json.hpp>

#include "core/status.h"
#include "net/http_client.h"
#include "net/reply.h"
#include "platform/reply.h"
#include "record_check.h"

namespace fuzz {

/// One operation's reply: the record decoded from `body` on its own (checked
/// against `schema`), then the reply judged as the client judges it, with
/// `refused` the operation's hints. `encode` writes a record back as JSON.
/// Gives the judged result.
template <typename T, typename Decode, typename Encode>
core::Result<T> CheckOperation(const net::Response& reply, const Json& body, const Schema& schema, const char* record,
                               Decode&& decode, const core::Hints& refused, Encode&& encode) {
  const auto decode_json = [&](const Json& value) { return DecodeWith<T>(value, decode); };
  core::Result<T> decoded = core::Failure{"not JSON", {}};
  if (!body.is_discarded()) {
    CheckRecord(schema, body, decode_json, encode);
    decoded = decode_json(body);
  }
  auto judged = net::JudgeRecord<T>(reply, net::ReplyRules{{platform::kConnectionHint}, refused}, record, decode);
  CheckJudged(reply, judged, decoded, platform::kConnectionHint, refused, encode);
  return judged;
}

}  // namespace fuzz
