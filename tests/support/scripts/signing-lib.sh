# Throwaway Authenticode keys for test fixtures, sourced by the make-*-signing-fixtures scripts.
# Every key lives in a temporary folder that goes when the script ends; only signed programs and
# CA certificates (DER) are written out. CA names carry a random part, so the CAs of different
# builds never meet in one Wine prefix under the same name.
#   signing_ca <stem> <name>             a self-signed CA
#   signing_leaf <stem> <name> <ca stem> [<usage>]
#                                        a code-signing key issued by the CA, with its chain; a
#                                        name that starts with "/" is the whole subject; <usage>
#                                        "none" leaves the extended usage out, "server" names
#                                        server authentication only; with signing_mask=default
#                                        the subject's texts are PrintableString where they can be
#   signing_issuing_ca <stem> <name> <ca stem>  a CA issued by the CA, as a public CA's
#                                        intermediate
#   signing_ca_like <stem> <ca stem>     a self-signed CA under the very subject of another
#   signing_sign <stem> <in> <out>       signs a copy of <in> as <out>
#   signing_ca_der <ca stem> <out>       the CA certificate, for a test to trust
#   signing_tamper <file>                changes one letter of the hashed DOS header text, which
#                                        breaks the digest and leaves the program runnable
set -euo pipefail
signing_work=$(mktemp -d)
trap 'rm -rf "$signing_work"' EXIT
printf '%s\n' 'basicConstraints=critical,CA:TRUE' 'keyUsage=critical,keyCertSign,cRLSign' \
  'subjectKeyIdentifier=hash' >"$signing_work/ca.ext"
printf '%s\n' 'basicConstraints=critical,CA:TRUE,pathlen:0' 'keyUsage=critical,keyCertSign,cRLSign' \
  'subjectKeyIdentifier=hash' 'authorityKeyIdentifier=keyid' >"$signing_work/issuing-ca.ext"
printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
  'subjectKeyIdentifier=hash' 'authorityKeyIdentifier=keyid' >"$signing_work/leaf-none.ext"
{ cat "$signing_work/leaf-none.ext"; echo 'extendedKeyUsage=codeSigning'; } >"$signing_work/leaf-code.ext"
{ cat "$signing_work/leaf-none.ext"; echo 'extendedKeyUsage=serverAuth'; } >"$signing_work/leaf-server.ext"
printf '%s\n' '[req]' 'distinguished_name=dn' 'string_mask=default' '[dn]' >"$signing_work/printable.cnf"

signing_ca() {
  signing_root "$1" "/CN=$2 $(openssl rand -hex 6)"
}
signing_request() {  # <stem> <subject> [<openssl req options>]: a new key and its request
  openssl req -new "${@:3}" -newkey rsa:2048 -nodes -subj "$2" -keyout "$signing_work/$1.key" \
    -out "$signing_work/$1.csr" 2>/dev/null
}
signing_root() {  # <stem> <subject>: a self-signed CA
  signing_request "$1" "$2"
  openssl x509 -req -in "$signing_work/$1.csr" -signkey "$signing_work/$1.key" -days 3650 \
    -extfile "$signing_work/ca.ext" -out "$signing_work/$1.pem" 2>/dev/null
}
signing_leaf() {
  local subject=$2 config=()
  [[ $subject == /* ]] || subject="/CN=$2"
  [[ ${signing_mask:-} == default ]] && config=(-config "$signing_work/printable.cnf")
  signing_request "$1" "$subject" "${config[@]}"
  signing_issue "$1" "$3" "leaf-${4:-code}.ext"
}
signing_issuing_ca() {
  signing_request "$1" "/CN=$2 $(openssl rand -hex 6)"
  signing_issue "$1" "$3" issuing-ca.ext
}
signing_issue() {  # <stem> <ca stem> <extensions>: certifies <stem>'s request; its chain up to the root
  openssl x509 -req -in "$signing_work/$1.csr" -CA "$signing_work/$2.pem" -CAkey "$signing_work/$2.key" \
    -CAcreateserial -days 3650 -extfile "$signing_work/$3" -out "$signing_work/$1.pem" 2>/dev/null
  if [[ -f $signing_work/$2.chain ]]; then
    cat "$signing_work/$1.pem" "$signing_work/$2.chain" >"$signing_work/$1.chain"
  else
    cat "$signing_work/$1.pem" "$signing_work/$2.pem" >"$signing_work/$1.chain"
  fi
}
signing_ca_like() {
  signing_root "$1" "$(openssl x509 -in "$signing_work/$2.pem" -noout -subject -nameopt compat | sed 's/^subject=//')"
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
