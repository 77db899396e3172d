#pragma once
// The texts the network layer gives, and those its clients share (the
// rule of where texts live: core/messages.h).

namespace net {

/// Under a failure of a request to a peer over the internet (the Docker
/// registry through the daemon, the platforms, the update host) that got
/// no usable answer.
inline constexpr char kConnectionHint[] = "Please check the internet connection";
/// Under a refusal of the engine API, its proxy or the flow platform's
/// catalogue, whose error message says the rest.
inline constexpr char kCheckErrorHint[] = "Please check the error message and try again";

}  // namespace net
