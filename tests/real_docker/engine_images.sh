#!/bin/sh
# Builds the seven engine images offline, pushes them to the local registry
# that the test daemon uses as its mirror, and drops the local copies, so that
# `up` really pulls them.
#   engine_images.sh WORK_DIR TEMBRA_SIM UDP_NC REGISTRY     (DOCKER_HOST set)
# The images are exactly the engine catalogue's (src/docker/catalogue.h; a
# test reads the `image` and `httpd_image` lines below and compares): a new
# engine container that answers its health check over HTTP needs one
# `httpd_image` line here.
# Each image is one layer imported from a root file system: a static busybox,
# a PID 1 script that ends at once on SIGTERM, and what the engine's health
# check of that container runs:
#   redis         httpd on 6379; redis-cli asks it for PONG
#   syslog        a UDP receiver on 601; dash, timeout and a UDP nc for
#                 "timeout 2 nc -vz -u localhost 601"
#   api           tembra-sim --engine-only: the engine API and realtime
#                 socket on 9103, its proxy on 80 (on the engine network)
#   ext-proxy     a relay from 80 to the engine's proxy at api:80
#   ext-storage, ext-sync, ext-orchestrator   httpd on 9104, 9105, 9107
# The health checks that fetch a URL run `curl -f -s URL`: a busybox wget
# script stands in for curl. Ports are declared with EXPOSE, because the
# engine's containers publish their ports without declaring them.
set -eu
work=$1 sim=$2 udp_nc=$3 registry=$4
docker=${DOCKER:-/usr/bin/docker}

# copy ROOT PROGRAM [NAME]: PROGRAM as ROOT/bin/NAME, with the libraries ldd
# lists at their own paths (the dynamic loader keeps its mode 0755).
copy() {
  target=$1/bin/${3:-$(basename "$2")}
  cp -L "$2" "$target"
  ldd "$2" | grep -o '/[^ ]*' | while read -r lib; do
    mkdir -p "$1$(dirname "$lib")"
    cp -L "$lib" "$1$lib"
  done
}

# base NAME: a fresh root file system with busybox and the common scripts.
base() {
  root=$work/$1
  rm -rf "$root"
  mkdir -p "$root/bin" "$root/etc" "$root/tmp" "$root/www/healthcheck"
  cp /bin/busybox "$root/bin/busybox"
  for applet in sh httpd wget nc sleep cat echo ls ps; do ln -s busybox "$root/bin/$applet"; done
  echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
  echo 'root:x:0:' >"$root/etc/group"
  # Without it glibc asks DNS before /etc/hosts, and "localhost" hangs.
  echo 'hosts: files dns' >"$root/etc/nsswitch.conf"
  echo ok >"$root/www/healthcheck/index.html"
  cat >"$root/bin/serve" <<'EOF'
#!/bin/sh
# PID 1: runs the service in the background and ends at once on SIGTERM.
trap 'exit 0' TERM INT
echo "starting $*"
"$@" &
echo "ready"
wait
EOF
  cat >"$root/bin/curl" <<'EOF'
#!/bin/sh
# Stands in for `curl -f -s URL`: fetches the last argument, failing on an
# error status.
for url; do :; done
exec wget -q -O /dev/null "$url"
EOF
  chmod 0755 "$root/bin/serve" "$root/bin/curl"
}

# image NAME CMD_JSON EXPOSE...: imports the root of NAME, pushes it, drops it.
image() {
  name=$1 cmd=$2
  shift 2
  ports=$*
  set -- -c "CMD $cmd" -c 'ENV PATH=/bin' -c 'ENV ASAN_OPTIONS=detect_leaks=0'
  for port in $ports; do set -- "$@" -c "EXPOSE $port"; done
  tar -C "$work/$name" -cf "$work/$name.tar" .
  reference=$registry/tembra/$name:latest
  "$docker" import "$@" "$work/$name.tar" "$reference" >/dev/null
  "$docker" push "$reference" >/dev/null
  "$docker" rmi "$reference" >/dev/null
}

base redis
echo PONG >"$work/redis/www/ping"
cat >"$work/redis/bin/redis-cli" <<'EOF'
#!/bin/sh
# Stands in for `redis-cli ping`.
exec wget -q -O - "http://localhost:6379/$1"
EOF
chmod 0755 "$work/redis/bin/redis-cli"
image redis '["/bin/serve","httpd","-f","-p","6379","-h","/www"]' 6379/tcp

base syslog
# The health check runs "sh -c 'timeout 2 nc ...'": busybox's sh would run
# its own nc applet, so sh here is dash and nc the UDP one.
rm "$work/syslog/bin/sh" "$work/syslog/bin/nc"
copy "$work/syslog" /bin/dash sh
copy "$work/syslog" /usr/bin/timeout
copy "$work/syslog" "$udp_nc" nc
image syslog '["/bin/serve","nc","-u","-l","601"]' 601/udp

base api
copy "$work/api" "$sim" tembra-sim
image api '["/bin/tembra-sim","--engine-only"]' 9103/tcp

base ext-proxy
image ext-proxy '["/bin/serve","nc","-ll","-p","80","-e","nc","api","80"]' 80/tcp 443/tcp

# httpd_image NAME PORT: an image that serves its health check on PORT/tcp.
httpd_image() {
  base "$1"
  image "$1" "[\"/bin/serve\",\"httpd\",\"-f\",\"-p\",\"$2\",\"-h\",\"/www\"]" "$2/tcp"
}

httpd_image ext-storage 9104
httpd_image ext-sync 9105
httpd_image ext-orchestrator 9107
