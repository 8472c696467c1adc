# Sourced by the download benchmarks: a temporary work folder and nginx
# serving its www/ folder on a free loopback port.
#   source bench/nginx_peer.sh   -> $work (removed at exit), $work/www
#   start_nginx WORKERS          -> nginx running, $port set, stopped at exit
#   sign_and_fill ARCHIVE TOTAL SEGMENT PREFIX
#                                -> a game's files: ARCHIVE signed, the rest
#                                   random data segments; $archive_size, $count
#   aria2_unzip_round ARCHIVE BUNDLE
#                                -> the peer's round: aria2c -x4 over
#                                   $work/aria2.list, then unzip of ARCHIVE;
#                                   $peer_fetch and $peer_unzip in seconds
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x "$nginx_bin" ]] || { echo "nginx is missing: run scripts/setup" >&2; exit 1; }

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
mkdir -p "$work/www" "$work/nginx"
chmod 755 "$work/www"

# Starts nginx with WORKERS worker processes and waits until it answers.
start_nginx() {
  local workers=$1
  chmod -R a+rX "$work/www"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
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
  for _ in $(seq 100); do
    curl --silent --output /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  exit 1
}

# Signs ARCHIVE with a key made for this run (its signers' list in
# $work/signers.pem) and fills the rest of TOTAL bytes with random data
# segments of at most SEGMENT bytes, PREFIX1.bin, PREFIX2.bin, ...; sets
# $archive_size and $count.
sign_and_fill() {
  local archive=$1 total=$2 segment=$3 prefix=$4 rest size
  scripts/sign keygen "$work/bench.key" "$work/signers.pem" 2>/dev/null
  scripts/sign sign "$work/bench.key" "$archive"
  archive_size=$(stat -c %s "$archive")
  rest=$((total - archive_size))
  count=0
  while ((rest > 0)); do
    count=$((count + 1))
    size=$((rest < segment ? rest : segment))
    head -c "$size" /dev/urandom >"$prefix$count.bin"
    rest=$((rest - size))
  done
}

# One round of the tools a user could pick instead: `aria2c -x4` fetches the
# files listed in $work/aria2.list (checking their MD5s), then `unzip` unpacks
# ARCHIVE (a file name among them), which must give BUNDLE.app's program.
# Sets $peer_fetch and $peer_unzip (seconds).
aria2_unzip_round() {
  local archive=$1 bundle=$2 start fetched end
  mkdir -p "$work/peer" "$work/peer-games"
  start=$(date +%s.%N)
  aria2c --quiet=true -x4 -s4 --file-allocation=none --allow-overwrite=true \
    --dir="$work/peer" --input-file="$work/aria2.list"
  fetched=$(date +%s.%N)
  unzip -oq "$work/peer/$archive" -d "$work/peer-games"
  end=$(date +%s.%N)
  [[ -x "$work/peer-games/$bundle.app/Contents/MacOS/$bundle" ]] ||
    { echo "unzip gave no bundle" >&2; exit 1; }
  rm -rf "$work/peer" "$work/peer-games"
  peer_fetch=$(python3 -c "print($fetched - $start)")
  peer_unzip=$(python3 -c "print($end - $fetched)")
}
