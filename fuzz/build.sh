#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each for a while:  fuzz/build.sh [seconds=60]
# clang comes with scripts/install-deps.sh --fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${FUZZ_OUT:-build-fuzz}
mkdir -p "$out/corpus"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc)
clang++ "${flags[@]}" fuzz/pull_stream_fuzz.cpp src/net/json_stream.cpp src/net/json_scan.cpp src/docker/pull.cpp \
  src/docker/version.cpp src/docker/endpoint.cpp src/core/text.cpp -lfmt -o "$out/pull_stream_fuzz"
cp fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
"$out/pull_stream_fuzz" -max_total_time="${1:-60}" -max_len=4096 "$out/corpus"

# The command line: argument lists through the command framework.
clang++ "${flags[@]}" fuzz/flag_parser_fuzz.cpp src/cli/command.cpp src/cli/completion.cpp \
  src/cli/default_commands.cpp src/cli/flags.cpp src/cli/help.cpp src/core/context.cpp \
  src/core/text.cpp -lfmt -o "$out/flag_parser_fuzz"
mkdir -p "$out/flag_parser_corpus"
cp fuzz/flag_parser_corpus/* "$out/flag_parser_corpus/"
"$out/flag_parser_fuzz" -max_total_time="${1:-60}" -max_len=1024 "$out/flag_parser_corpus"

# The variables document a flow carries as text.
clang++ "${flags[@]}" fuzz/flow_variables_fuzz.cpp src/platform/flow_variables.cpp src/net/json.cpp \
  -o "$out/flow_variables_fuzz"
mkdir -p "$out/flow_variables_corpus"
cp fuzz/flow_variables_corpus/* "$out/flow_variables_corpus/"
"$out/flow_variables_fuzz" -max_total_time="${1:-60}" -max_len=4096 "$out/flow_variables_corpus"
