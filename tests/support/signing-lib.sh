# Throwaway Authenticode keys for test fixtures, sourced by the make-*-signing-fixtures scripts.
# Every key lives in a temporary folder that goes when the script ends; only signed programs and
# CA certificates (DER) are written out. CA names carry a random part, so the CAs of different
# builds never meet in one Wine prefix under the same name.
#   signing_ca <stem> <name>             a self-signed CA
#   signing_leaf <stem> <name> <ca stem> a code-signing key issued by the CA, with its chain
#   signing_sign <stem> <in> <out>       signs a copy of <in> as <out>
#   signing_ca_der <ca stem> <out>       the CA certificate, for a test to trust
#   signing_tamper <file>                changes one letter of the hashed DOS header text, which
#                                        breaks the digest and leaves the program runnable
set -euo pipefail
signing_work=$(mktemp -d)
trap 'rm -rf "$signing_work"' EXIT
printf '%s\n' 'basicConstraints=critical,CA:TRUE' 'keyUsage=critical,keyCertSign,cRLSign' \
  'subjectKeyIdentifier=hash' >"$signing_work/ca.ext"
printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
  'extendedKeyUsage=codeSigning' 'subjectKeyIdentifier=hash' 'authorityKeyIdentifier=keyid' \
  >"$signing_work/leaf.ext"

signing_ca() {
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$2 $(openssl rand -hex 6)" \
    -keyout "$signing_work/$1.key" -out "$signing_work/$1.csr" 2>/dev/null
  openssl x509 -req -in "$signing_work/$1.csr" -signkey "$signing_work/$1.key" -days 3650 \
    -extfile "$signing_work/ca.ext" -out "$signing_work/$1.pem" 2>/dev/null
}
signing_leaf() {
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$signing_work/$1.key" \
    -out "$signing_work/$1.csr" 2>/dev/null
  openssl x509 -req -in "$signing_work/$1.csr" -CA "$signing_work/$3.pem" -CAkey "$signing_work/$3.key" \
    -CAcreateserial -days 3650 -extfile "$signing_work/leaf.ext" -out "$signing_work/$1.pem" 2>/dev/null
  cat "$signing_work/$1.pem" "$signing_work/$3.pem" >"$signing_work/$1.chain"
}
signing_self_signed() {  # <stem> <name>: a code-signing key that is its own issuer
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$2" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$signing_work/$1.key" -out "$signing_work/$1.chain" 2>/dev/null
}
signing_sign() {
  rm -f "$3"
  osslsigncode sign -h sha256 -certs "$signing_work/$1.chain" -key "$signing_work/$1.key" -in "$2" -out "$3" \
    >/dev/null
}
signing_ca_der() {
  openssl x509 -in "$signing_work/$1.pem" -outform der -out "$2"
}
signing_tamper() {
  local offset
  offset=$(grep -abo "This program" "$1" | head -1 | cut -d: -f1)
  printf 't' | dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}
