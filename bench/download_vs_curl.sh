#!/usr/bin/env bash
# Compares CDownload with the curl command-line tool: serves a 1 GiB file
# (sparse, in a temporary folder) from nginx on a free loopback port, downloads
# it with both in the same run and prints the throughput ratio.
set -euo pipefail
cd "$(dirname "$0")/.."

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x "$nginx_bin" ]] || { echo "nginx is missing: run scripts/setup" >&2; exit 1; }

cmake -S . -B build -G Ninja >/dev/null # also picks up bench/ in an older build/
scripts/build normal download_bench >/dev/null

work=$(mktemp -d)
nginx_pid=
cleanup() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# nginx's workers drop to an unprivileged user when started as root.
chmod 755 "$work"
mkdir -p "$work/www" "$work/out" "$work/nginx"
chmod 755 "$work/www"
truncate -s 1G "$work/www/big.bin"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF

"$nginx_bin" -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" \
  -g 'daemon off;' &
nginx_pid=$!

url="http://127.0.0.1:$port/big.bin"
for _ in $(seq 100); do
  curl --silent --fail --range 0-0 --output /dev/null "$url" && break
  sleep 0.1
done

build/bench/download_bench "$url" "$work/out" \
  --benchmark_enable_random_interleaving=true
