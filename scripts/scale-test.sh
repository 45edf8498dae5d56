#!/usr/bin/env bash
# Runs the nginx front of deploy/nginx/inkfold.conf over N inkfold instances
# on loopback and checks what an operator relies on: the client address
# that reaches the log, gzip, the /docs/ sub-path, the icon font, favicon
# and index it answers itself, the optional cache, that load is spread over
# every instance, and what stopping (SIGTERM) or killing
# (SIGKILL) one instance under load costs the clients.
#
#   scripts/scale-test.sh [N]      N instances, at least 3 (default 4)
#
# NGINX_CONF names another config to test in place of the shipped one.
# Needs nginx, wrk, curl and the icon font (scripts/install-deps.sh --deploy) and a built
# executable: build/inkfold, or the one named by INKFOLD_BIN. Runs as any
# user; everything it writes goes to a temporary directory, removed at the
# end unless KEEP_TMP=1. Traffic stays on 127.0.0.1; every load is bounded
# in time.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

instances=${1:-4}
bin=${INKFOLD_BIN:-build/inkfold}
conf=${NGINX_CONF:-deploy/nginx/inkfold.conf}
load_seconds=4
load_args=(-t2 -c16 --timeout 5s)

for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "scale-test: $tool is missing (scripts/install-deps.sh --deploy)"; exit 2; }
done
[ -x "$bin" ] || { echo "scale-test: no executable at $bin (build first, or set INKFOLD_BIN)"; exit 2; }
[ "$instances" -ge 3 ] 2>/dev/null || { echo "scale-test: N must be a number of at least 3"; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/inkfold-scale.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  if [ "${KEEP_TMP:-0}" = 1 ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check NAME CONDITION-EXIT-STATUS [DETAIL]
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1)); echo "PASS  $1${3:+: $3}"
  else
    failed=$((failed + 1)); echo "FAIL  $1${3:+: $3}"
  fi
}
is() { [ "$1" = "$2" ]; echo $?; }
le() { [ "$1" -le "$2" ]; echo $?; }

# Free loopback ports: one per instance and two for nginx.
read -r -a ports <<<"$(python3 -c '
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))
for s in socks: s.close()' $((instances + 2)))"
front=${ports[instances]}
front_cached=${ports[instances + 1]}

# Documents: the examples together make a page of ordinary size.
mkdir -p "$tmp/root"
cat examples/*.md >"$tmp/root/load.md"
for name in spoof spread cached plain; do cp "$tmp/root/load.md" "$tmp/root/$name.md"; done

start_instance() {  # start_instance I
  "$bin" -addr "127.0.0.1:${ports[$1]}" -root "$tmp/root" >"$tmp/inkfold.$1.log" 2>&1 &
  inst_pid[$1]=$!
  pids+=($!)
}
declare -a inst_pid
for ((i = 0; i < instances; i++)); do start_instance "$i"; done
wait_ready() {  # wait_ready PORT PATH: up to 5 s for a 200
  for _ in $(seq 50); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$1$2")" = 200 ] && return 0
    sleep 0.1
  done
  return 1
}
for ((i = 0; i < instances; i++)); do
  wait_ready "${ports[i]}" /assets/gfm.css || { echo "scale-test: instance $i did not start"; cat "$tmp/inkfold.$i.log"; exit 1; }
done

# The shipped config, pointed at these instances and this directory.
template() {  # template PORT NAME CACHE [TIMEOUTS]: TIMEOUTS replaces the client time-outs
  local servers="" timeouts=()
  [ -n "${4:-}" ] && timeouts=(-e "s/^\( *\)\(client_header_timeout\|client_body_timeout\|keepalive_timeout\) .*;/\1\2 $4;/")
  for ((i = 0; i < instances; i++)); do
    servers+="    server 127.0.0.1:${ports[i]} max_fails=1 fail_timeout=5s;\n"
  done
  mkdir -p "$tmp/$2"
  sed -e "/# instances:begin/,/# instances:end/c\\
$servers" \
      -e "s|listen 80;|listen 127.0.0.1:$1;|" \
      -e "s|/var/cache/nginx-inkfold|$tmp/$2/cache|" \
      -e "s|/var/log/nginx/inkfold.access.log|$tmp/$2/access.log|" \
      -e "s|set \$inkfold_cache off;|set \$inkfold_cache $3;|" \
      "${timeouts[@]}" "$conf" >"$tmp/$2/inkfold.conf"
  local user=""
  [ "$(id -u)" -eq 0 ] && user="user $(id -un) $(id -gn);"
  cat >"$tmp/$2/nginx.conf" <<EOF
$user
daemon off;
worker_processes 2;
pid $tmp/$2/nginx.pid;
error_log $tmp/$2/error.log info;
events { worker_connections 1024; }
http {
  client_body_temp_path $tmp/$2/body;
  proxy_temp_path $tmp/$2/proxy;
  fastcgi_temp_path $tmp/$2/fastcgi;
  uwsgi_temp_path $tmp/$2/uwsgi;
  scgi_temp_path $tmp/$2/scgi;
  include $tmp/$2/inkfold.conf;
}
EOF
}
start_nginx() {  # start_nginx NAME PORT
  nginx -p "$tmp/$1" -e "$tmp/$1/error.log" -c "$tmp/$1/nginx.conf" 2>>"$tmp/$1/stderr" &
  pids+=($!)
  wait_ready "$2" /assets/gfm.css
}

echo "scale-test: $instances instances behind nginx $(nginx -v 2>&1 | sed 's|.*/||'), loads of wrk ${load_args[*]} for ${load_seconds}s"
template "$front" front off
nginx -t -q -p "$tmp/front" -e "$tmp/front/error.log" -c "$tmp/front/nginx.conf" 2>"$tmp/nginx-t.log"
check "nginx accepts deploy/nginx/inkfold.conf" $? "$(tr '\n' ' ' <"$tmp/nginx-t.log")"
start_nginx front "$front" || { echo "scale-test: nginx did not start"; cat "$tmp/front/error.log"; exit 1; }
url="http://127.0.0.1:$front"

# --- client address -----------------------------------------------------
curl -s -o /dev/null -H 'X-Forwarded-For: 8.8.8.8' -H 'X-Real-Ip: 9.9.9.9' "$url/spoof.md"
logged=$(grep -h 'reading file: /spoof.md' "$tmp"/inkfold.*.log | sed -n 's/.*client:\([^,]*\),.*/\1/p')
check "a client's own X-Forwarded-For and X-Real-Ip do not reach the log" "$(is "$logged" 127.0.0.1)" \
  "logged client:${logged:-<none>}"

# --- gzip ---------------------------------------------------------------
ratio() {  # ratio PATH: prints "plain gzipped encoding vary"
  local plain gz enc vary
  plain=$(curl -s "$url$1" | wc -c)
  gz=$(curl -s -H 'Accept-Encoding: gzip' -D "$tmp/head" -o "$tmp/body.gz" "$url$1"; wc -c <"$tmp/body.gz")
  enc=$(tr -d '\r' <"$tmp/head" | sed -n 's/^[Cc]ontent-[Ee]ncoding: //p')
  vary=$(tr -d '\r' <"$tmp/head" | sed -n 's/^[Vv]ary: //p')
  echo "$plain $gz ${enc:-none} ${vary:-none}"
}
read -r page_plain page_gz page_enc page_vary <<<"$(ratio /plain.md)"
read -r css_plain css_gz css_enc _ <<<"$(ratio /assets/gfm.css)"
page_pct=$((100 * page_gz / page_plain))
css_pct=$((100 * css_gz / css_plain))
check "pages are gzipped" "$([ "$page_enc" = gzip ] && [ "$page_vary" = Accept-Encoding ] && [ "$page_pct" -le 35 ]; echo $?)" \
  "$page_plain -> $page_gz bytes ($page_pct%), Vary: $page_vary"
check "the stylesheet is gzipped" "$([ "$css_enc" = gzip ] && [ "$css_pct" -le 50 ]; echo $?)" \
  "$css_plain -> $css_gz bytes ($css_pct%)"

# --- the /docs/ sub-path ------------------------------------------------
direct_css=$(curl -s "$url/assets/gfm.css" | sha256sum)
sub_page=$(curl -s --compressed "$url/docs/plain.md")
sub_link=$(grep -o '<link href="[^"]*gfm.css"' <<<"$sub_page")
sub_css_status=$(curl -s -o "$tmp/sub.css" -w '%{http_code} %{content_type}' "$url/docs/assets/gfm.css")
check "under /docs/ the page links the stylesheet inside /docs/ and it is found there" \
  "$([ "$sub_link" = '<link href="/docs/assets/gfm.css"' ] && [ "$sub_css_status" = '200 text/css; charset=utf-8' ] &&
     [ "$(sha256sum <"$tmp/sub.css")" = "$direct_css" ]; echo $?)" "$sub_link -> $sub_css_status"
sub_redirect=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$url/docs/assets")
check "redirects under /docs/ keep the prefix" "$(is "$sub_redirect" "301 $url/docs/assets/")" "$sub_redirect"

# --- what the front answers itself: the icon font, /favicon.ico, / --------
font_dir=/usr/local/share/inkfold/octicons
font_link() {  # font_link PAGE: the page's icon-font link
  curl -s "$url$1" | grep -o '<link href="[^"]*octicons[^"]*"'
}
font_status() {  # font_status PATH: status, type and whether it is the installed file
  local got
  got=$(curl -s -o "$tmp/font" -w '%{http_code} %{content_type}' "$url$1")
  echo "$got $(cmp -s "$tmp/font" "$font_dir/${1##*/}" && echo same || echo differs)"
}
link=$(font_link /plain.md)
sub_link=$(font_link /docs/plain.md)
css=$(font_status /octicons/2.1.2/octicons.min.css)
woff=$(font_status /octicons/2.1.2/octicons.woff)
sub_css=$(font_status /docs/octicons/2.1.2/octicons.min.css)
check "pages load the icon font from the front, not an outside host" \
  "$([ "$link" = '<link href="/octicons/2.1.2/octicons.min.css"' ] &&
     [ "$sub_link" = '<link href="/docs/octicons/2.1.2/octicons.min.css"' ] &&
     [ "$css" = '200 text/css same' ] && [ "$woff" = '200 font/woff same' ] &&
     [ "$sub_css" = '200 text/css same' ]; echo $?)" \
  "$link -> $css; woff: $woff; $sub_link -> $sub_css$([ -f "$font_dir/octicons.min.css" ] || echo "; no font in $font_dir (scripts/install-icon-font.sh)")"

a_mark=$(wc -l <"$tmp/front/access.log")
favicon=$(curl -s -o /dev/null -w '%{http_code}' "$url/favicon.ico")
favicon_logs=$({ cat "$tmp"/inkfold.*.log; tail -n +"$((a_mark + 1))" "$tmp/front/access.log"; } | grep -c favicon)
check "/favicon.ico is answered by the front with 204 and logged nowhere" \
  "$([ "$favicon" = 204 ] && [ "$favicon_logs" -eq 0 ]; echo $?)" "$favicon, log lines: $favicon_logs"
index=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$url/")
sub_index=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$url/docs/")
check "/ and /docs/ are sent to the index" \
  "$([ "$index" = "302 $url/index.md" ] && [ "$sub_index" = "302 $url/docs/index.md" ]; echo $?)" \
  "$index; $sub_index"

# --- the optional cache, and the client time-outs (cut to 1 s here) -----
template "$front_cached" cached inkfold 1s
if start_nginx cached "$front_cached"; then
  # A client that stops halfway through its header or its body, or leaves
  # its connection idle: nginx closes it when the time-out runs out.
  closes=$(python3 - "$front_cached" <<'EOF'
import socket, sys
def closed(data):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    s.settimeout(10)
    s.sendall(data)
    try:
        while s.recv(65536):
            pass
        return "closed"
    except socket.timeout:
        return "open"
print(closed(b"GET /cached.md HTTP/1.1\r\nHost: x\r\n"),
      closed(b"POST /cached.md HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"),
      closed(b"GET /assets/gfm.css HTTP/1.1\r\nHost: x\r\n\r\n"))
EOF
)
  status408=$(grep -c '" 408 ' "$tmp/cached/access.log")
  check "slow headers and bodies and idle connections are closed" \
    "$([ "$closes" = 'closed closed closed' ] && [ "$status408" -eq 2 ]; echo $?)" \
    "header, body, idle: $closes; 408 replies: $status408"

  statuses=""
  for _ in 1 2 3; do
    statuses+="$(curl -s -o /dev/null -D - "http://127.0.0.1:$front_cached/cached.md" |
      tr -d '\r' | sed -n 's/^X-Cache-Status: //p') "
  done
  reads=$(cat "$tmp"/inkfold.*.log | grep -c 'reading file: /cached.md')
  check "with the cache on, a hot document is read once" \
    "$([ "$statuses" = 'MISS HIT HIT ' ] && [ "$reads" -eq 1 ]; echo $?)" "X-Cache-Status: $statuses; reads: $reads"
  kill -QUIT "$(cat "$tmp/cached/nginx.pid")" 2>/dev/null
else
  check "with the cache on, a hot document is read once" 1 "nginx with the cache did not start"
fi

# --- load ---------------------------------------------------------------
# run_load PATH SECONDS: wrk's summary into $tmp/wrk.out; sets requests,
# failures (socket errors plus replies other than 2xx/3xx).
run_load() {
  wrk "${load_args[@]}" -d "$2" "$url$1" >"$tmp/wrk.out" 2>&1
}
read_load() {
  requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$tmp/wrk.out")
  local socket non2xx
  socket=$(sed -n 's/^ *Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1+\2+\3+\4/p' "$tmp/wrk.out")
  non2xx=$(sed -n 's/^ *Non-2xx or 3xx responses: \([0-9]*\).*/\1/p' "$tmp/wrk.out")
  failures=$(( ${socket:-0} + ${non2xx:-0} ))
  [ -n "$requests" ] || requests=0
}
access_mark() { wc -l <"$tmp/front/access.log"; }
error_mark() { wc -l <"$tmp/front/error.log"; }
# retried_since LINE: requests of the load path that went to more than one
# instance, in the access log after LINE.
retried_since() { tail -n +"$(($1 + 1))" "$tmp/front/access.log" | grep 'GET /load.md' | grep -c 'upstream=[^ ]*, '; }

run_load /spread.md "$load_seconds"
read_load
counts=()
for ((i = 0; i < instances; i++)); do counts+=("$(grep -c 'reading file: /spread.md' "$tmp/inkfold.$i.log")"); done
total=0; least=${counts[0]}
for c in "${counts[@]}"; do total=$((total + c)); [ "$c" -lt "$least" ] && least=$c; done
fair=$((total / instances))
check "load is spread over all $instances instances" \
  "$([ "$total" -gt 0 ] && [ $((least * 2)) -ge "$fair" ] && [ "$failures" -eq 0 ]; echo $?)" \
  "$requests requests ($(sed -n 's/^Requests\/sec: *//p' "$tmp/wrk.out")/s), per instance: ${counts[*]}, failed: $failures"

# stop_under_load SIGNAL I: load for $load_seconds, the signal to instance I
# a third of the way in; sets stop_status, stop_seconds and the load figures.
stop_under_load() {
  local a_mark e_mark
  a_mark=$(access_mark)
  e_mark=$(error_mark)
  run_load /load.md "$load_seconds" &
  local load=$!
  sleep "$(python3 -c "print($load_seconds / 3)")"
  local before=$SECONDS
  kill -"$1" "${inst_pid[$2]}"
  { wait "${inst_pid[$2]}"; } 2>/dev/null
  stop_status=$?
  stop_seconds=$((SECONDS - before))
  wait "$load"
  read_load
  retried=$(retried_since "$a_mark")
  # Replies already on their way when the instance went: nginx cannot
  # repeat them, the client sees a cut reply.
  unretryable=$(tail -n +"$((e_mark + 1))" "$tmp/front/error.log" | grep -c 'prematurely closed connection while reading upstream')
  # 499: wrk closed the connection when its time was up.
  nginx_failed=$(tail -n +"$((a_mark + 1))" "$tmp/front/access.log" | grep 'GET /load.md' | grep -Evc '" (200|499) ')
}

stop_under_load TERM 0
check "stopping an instance (SIGTERM) under load fails no request" \
  "$([ "$requests" -gt 0 ] && [ "$failures" -eq 0 ] && [ "$nginx_failed" -eq 0 ]; echo $?)" \
  "$requests requests, failed: $failures (nginx: $nginx_failed), retried on another instance: $retried"
check "the stopped instance drains and exits 0 within the drain time" \
  "$([ "$stop_seconds" -le 12 ] && [ "$stop_status" -eq 0 ]; echo $?)" \
  "after ${stop_seconds}s, exit status $stop_status"

stop_under_load KILL 1
check "killing an instance (SIGKILL) under load fails at most what nginx cannot retry" \
  "$([ "$requests" -gt 0 ] && [ "$failures" -le "$unretryable" ]; echo $?)" \
  "$requests requests, failed: $failures (nginx: $nginx_failed), not retryable: $unretryable, retried: $retried"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
