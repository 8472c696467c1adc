#!/usr/bin/env bash
# "getPriceList" beside curl: serves a 10 KB and a 1 MB price list (written by
# the demo store's list code) from nginx on a free loopback port, then runs
# price_list_bench, which times the page action and curl fetching the same
# addresses in the same run and prints the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x "$nginx_bin" ]] || { echo "nginx is missing: run scripts/setup" >&2; exit 1; }

cmake -S . -B build -G Ninja >/dev/null # also picks up bench/ in an older build/
scripts/build normal price_list_bench >/dev/null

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
mkdir -p "$work/www/small" "$work/www/large" "$work/nginx"
chmod -R 755 "$work/www"
python3 - "$work/www" <<'PY'
import json, sys
sys.path.insert(0, "demo-store")
import store
root = sys.argv[1]
for folder, size in (("small", 10_000), ("large", 1_000_000)):
    reply = store.padded_list(store.price_list(store.DEFAULT_CATALOGUE), size)
    with open(f"{root}/{folder}/json", "w", encoding="utf-8") as f:
        json.dump(reply, f)
PY
chmod 644 "$work/www/small/json" "$work/www/large/json"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    default_type application/json;
  }
}
CONF

"$nginx_bin" -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" \
  -g 'daemon off;' &
nginx_pid=$!

base="http://127.0.0.1:$port"
for _ in $(seq 100); do
  curl --silent --fail --output /dev/null "$base/small/json" && break
  sleep 0.1
done

build/bench/price_list_bench "$base/small/json" "$base/large/json" "$@"
