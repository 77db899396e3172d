/*
 * Holds the fixed texts the Docker client shows the user: error messages, and hints shown beneath
 * them that say what to try. Each is an inline constexpr char array, so every file that includes
 * this header shares one definition. Nothing here is computed.
 */
#pragma once
// The texts the Docker client gives the user: the errors and the hints
// under them. "Please check the internet connection" is net's
// (net/messages.h).

#include "net/messages.h"

namespace service {

// Errors.
inline constexpr char kErrCreateClient[] = "Failed to create a Docker client";
inline constexpr char kErrConnect[] = "Filed to connect to the Docker daemon";
inline constexpr char kErrParseVersion[] = "Failed to parse server version";
// The {} is an fmt replacement field that takes the minimum API version the text asks for.
inline constexpr char kErrVersionTooOld[] = "The Docker api version must be greater than or equal to {}";
inline constexpr char kErrNoCompose[] = "Its likely that Docker Compose is not installed";
// The {} takes the reason; kErrUnhealthy is the same message without one.
inline constexpr char kErrUnhealthyWith[] = "Container is unhealthy: {}";
inline constexpr char kErrUnhealthy[] = "Container is unhealthy";
inline constexpr char kErrNoHealthCheck[] = "Container reports no health check";
inline constexpr char kErrPullCut[] = "the image pull stream ended in the middle of a message";
// Ends in a space, so the daemon's own text can follow it directly.
inline constexpr char kDaemonErrorPrefix[] = "Error response from daemon: ";

// Hints.
inline constexpr char kHintInstalled[] = "Please ensure that the Docker installed correctly";
inline constexpr char kHintDaemonRunning[] = "Please ensure that the Docker daemon is running";
inline constexpr char kHintPermission[] = "Please ensure the command has permission to access the Docker daemon";
inline constexpr char kHintComposeInstalled[] = "Please ensure that the Docker Compose is installed";
inline constexpr char kHintTryAgain[] = "Please try again";
inline constexpr char kHintNoStrict[] = "Please try again in no-strict mode";
inline constexpr char kHintDownUp[] = "Please try to down in no-strict mode and try up again";

}  // namespace service
