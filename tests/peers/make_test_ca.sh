#!/bin/bash
# Makes a throw-away certificate authority and the certificates the loopback peers serve.
#
#   make_test_ca.sh <out-dir>
#
# Writes into <out-dir>:
#   ca.pem                          the test CA (point HALVANE_CA_FILE here)
#   server.pem / server.key         signed by the CA for DNS:localhost and IP:127.0.0.1
#   selfsigned.pem / selfsigned.key self-signed, same names (not trusted by anything)
#   wronghost.pem / wronghost.key   signed by the CA for DNS:wrong-host.invalid only
#   expired.pem / expired.key       signed by the CA for localhost, valid in 2020 only
# Keys are unencrypted P-256 keys; nothing here is worth protecting.
set -euo pipefail

out="${1:?usage: make_test_ca.sh <out-dir>}"
mkdir -p "$out"
cd "$out"

newkey() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

newkey ca.key
openssl req -new -x509 -key ca.key -out ca.pem -days 30 -subj "/CN=Halvane Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

# `openssl ca` is used for the leaves because it alone (in OpenSSL 3.0) can set an
# explicit validity window, which the expired certificate needs.
mkdir -p db
: > db/index.txt
echo 1000 > db/serial
cat > ca.cnf <<'EOF'
[ ca ]
default_ca = test_ca

[ test_ca ]
dir = .
database = ./db/index.txt
serial = ./db/serial
new_certs_dir = ./db
certificate = ./ca.pem
private_key = ./ca.key
default_md = sha256
policy = any_policy
unique_subject = no
copy_extensions = none
email_in_dn = no

[ any_policy ]
commonName = supplied

[ leaf_localhost ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1

[ leaf_wronghost ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong-host.invalid
EOF

# sign <name> <common name> <extension section> [extra openssl ca options...]
sign() {
  local name="$1" cn="$2" ext="$3"
  shift 3
  newkey "$name.key"
  openssl req -new -key "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
  openssl ca -batch -notext -config ca.cnf -extensions "$ext" -in "$name.csr" \
    -out "$name.pem" "$@" 2>/dev/null
  rm -f "$name.csr"
}

sign server localhost leaf_localhost -days 30
sign wronghost wrong-host.invalid leaf_wronghost -days 30
sign expired localhost leaf_localhost -startdate 20200101000000Z -enddate 20200102000000Z

newkey selfsigned.key
openssl req -new -x509 -key selfsigned.key -out selfsigned.pem -days 30 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -addext "basicConstraints=critical,CA:FALSE" 2>/dev/null

chmod 600 ./*.key
