#!/usr/bin/env bash
# Builds the Windows program (scripts/build-windows.sh, with WIN_BUILD_DIR and
# WIN_DEPS_DIR as there), signs it when given a certificate, and writes the release
# package for the users:
#
#   dist/ZAVO-Kelvane-<version>-win64.zip
#     ZAVO-Kelvane-<version>-win64/ZAVO Kelvane.exe
#                                  LICENSE.txt, README.txt (what it does, why it asks for
#                                  administrator rights, where its zip goes, who signed it
#                                  and how to check), SHA256SUMS
#
# Usage: package-windows.sh [--exe FILE]
#   --exe FILE   package this already built "ZAVO Kelvane.exe" instead of building
#
# Signing (Authenticode, SHA-256, with Debian's osslsigncode) happens when
#   KELVANE_SIGN_PKCS12          names the certificate and its key, a .p12/.pfx file, and
#   KELVANE_SIGN_PASSWORD_FILE   names a file that holds its password alone, on one line;
#   KELVANE_SIGN_TIMESTAMP_URL   names an RFC 3161 time-stamping server, so that the
#                                signature stays valid after the certificate expires;
#   KELVANE_SIGN_NO_TIMESTAMP=1  instead signs without a time stamp, with a warning: such a
#                                signature holds only until the certificate expires, and the
#                                package's README gives that date. Signing without either fails.
# The password is only ever read by openssl and osslsigncode from that file (-passin
# file:, -readpass): this script never reads it, so it is on no command line, in no
# child's environment, in no log and in no package. Without KELVANE_SIGN_PKCS12 the
# package is the unsigned one, and one line says so.
#
# Two runs for the same commit give the same bytes when unsigned: SOURCE_DATE_EPOCH is the
# commit's time (unless set already), the compiler's date macros and the zip's entry times
# take it, the linker writes no time stamp, and the entries have a fixed order and fixed
# modes. A signed package differs from the unsigned one only by the signature:
# "osslsigncode remove-signature" on its executable gives the unsigned package's
# executable (see release_image in package_windows.py).
#
# Any failure (the build, a wrong password, a certificate that has expired or is not for
# code signing, an unreachable time-stamping server, a signature that does not verify)
# ends the script with a message and leaves no package: an old package of the same name
# is removed first, and the new one is made in a temporary folder and renamed into place
# only when it is complete.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${WIN_BUILD_DIR:-$root/build-win}
dist=${DIST_DIR:-$root/dist}
exe=""

log() { echo "package-windows: $*" >&2; }
fail() { log "$*"; log "no package written"; exit 1; }

while [ $# -gt 0 ]; do
    case $1 in
        --exe) [ $# -ge 2 ] || fail "--exe needs a file"; exe=$2; shift 2 ;;
        *) fail "unknown argument: $1 (usage: package-windows.sh [--exe FILE])" ;;
    esac
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
    [ -n "$SOURCE_DATE_EPOCH" ] || fail "no git commit to take the time from; set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH

version=$(sed -n 's/^project (Kelvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
package=$dist/ZAVO-Kelvane-$version-win64.zip
rm -f "$package"

#==============================================================================
# What to sign with, checked before anything is built.
p12=${KELVANE_SIGN_PKCS12:-}
password_file=${KELVANE_SIGN_PASSWORD_FILE:-}
timestamp_url=${KELVANE_SIGN_TIMESTAMP_URL:-}
no_timestamp=${KELVANE_SIGN_NO_TIMESTAMP:-}

if [ -n "$p12" ]; then
    [ -f "$p12" ] && [ -r "$p12" ] || fail "KELVANE_SIGN_PKCS12: cannot read $p12"
    [ -n "$password_file" ] || fail "KELVANE_SIGN_PKCS12 is set but KELVANE_SIGN_PASSWORD_FILE is not"
    [ -f "$password_file" ] && [ -r "$password_file" ] || fail "KELVANE_SIGN_PASSWORD_FILE: cannot read $password_file"
    # openssl takes a password file's first line, osslsigncode the whole file.
    [ "$(wc -l < "$password_file")" -le 1 ] || fail "KELVANE_SIGN_PASSWORD_FILE: $password_file must hold the password alone, on one line"
    # A signature without a time stamp stops being valid when the certificate expires:
    # Windows then names no publisher for the file. That is only ever done on purpose.
    if [ -z "$timestamp_url" ]; then
        [ "$no_timestamp" = 1 ] || fail "signing needs KELVANE_SIGN_TIMESTAMP_URL (an RFC 3161 time-stamping server);" \
                                        "set KELVANE_SIGN_NO_TIMESTAMP=1 to sign without a time stamp, valid only until the certificate expires"
    elif [ -n "$no_timestamp" ]; then
        fail "KELVANE_SIGN_TIMESTAMP_URL and KELVANE_SIGN_NO_TIMESTAMP are both set: give one of them"
    fi
    for tool in openssl osslsigncode; do
        command -v "$tool" > /dev/null || fail "$tool is needed for signing (apt-get install $tool)"
    done
elif [ -n "$password_file" ] || [ -n "$timestamp_url" ] || [ -n "$no_timestamp" ]; then
    fail "KELVANE_SIGN_PASSWORD_FILE, KELVANE_SIGN_TIMESTAMP_URL or KELVANE_SIGN_NO_TIMESTAMP is set but KELVANE_SIGN_PKCS12 is not"
fi

mkdir -p "$dist"

if [ -z "$exe" ]; then
    WIN_BUILD_DIR=$build "$root/scripts/build-windows.sh" || fail "the build failed"
    exe="$build/KelvaneApp_artefacts/Release/ZAVO Kelvane.exe"
fi
[ -f "$exe" ] || fail "no executable at $exe"

work=$(mktemp -d "$dist/.package-XXXXXX")
trap 'rm -rf "$work"' EXIT

image="$work/ZAVO Kelvane.exe"
python3 "$root/scripts/package_windows.py" --image-only --exe "$exe" --out "$work/unsigned.exe" > /dev/null \
    || fail "cannot read $exe as a Windows program"

signer_args=()

if [ -z "$p12" ]; then
    log "no KELVANE_SIGN_PKCS12 given: the package's executable is not signed"
    mv "$work/unsigned.exe" "$image"
else
    # openssl 3 reads PKCS#12 files of older tools (RC2, 3DES) only with its legacy provider.
    read_p12()
    {
        openssl pkcs12 -in "$p12" -passin "file:$password_file" -nokeys "$@" 2> "$work/openssl.log" \
            || openssl pkcs12 -legacy -in "$p12" -passin "file:$password_file" -nokeys "$@" 2>> "$work/openssl.log"
    }

    read_p12 -clcerts -out "$work/signer.pem" \
        || fail "cannot open $p12 with the password in $password_file (a wrong password?): $(head -n 1 "$work/openssl.log")"
    read_p12 -out "$work/certificates.pem" || fail "cannot read the certificates in $p12"

    # Windows shows a signer by its certificate's common name (else its organisation).
    signer=$(openssl x509 -in "$work/signer.pem" -noout -subject -nameopt multiline,utf8,-esc_msb \
             | sed -n 's/^ *commonName *= *//p' | head -n 1)
    [ -n "$signer" ] || signer=$(openssl x509 -in "$work/signer.pem" -noout -subject -nameopt multiline,utf8,-esc_msb \
                                 | sed -n 's/^ *organizationName *= *//p' | head -n 1)
    [ -n "$signer" ] || fail "the certificate in $p12 names no one (no common name, no organisation)"

    not_before=$(openssl x509 -in "$work/signer.pem" -noout -startdate | cut -d= -f2-)
    not_after=$(openssl x509 -in "$work/signer.pem" -noout -enddate | cut -d= -f2-)
    openssl x509 -in "$work/signer.pem" -noout -checkend 0 > /dev/null \
        || fail "the certificate of $signer expired on $not_after"
    [ "$(date -u -d "$not_before" +%s)" -le "$(date -u +%s)" ] \
        || fail "the certificate of $signer is valid only from $not_before"
    openssl x509 -in "$work/signer.pem" -noout -ext extendedKeyUsage 2> /dev/null | grep -q "Code Signing" \
        || fail "the certificate of $signer is not for code signing (its extended key usage lacks Code Signing)"

    ts_args=()
    valid_until_args=()

    if [ -n "$timestamp_url" ]; then
        ts_args=(-ts "$timestamp_url")
    else
        valid_until=$(date -u -d "$not_after" +%Y-%m-%d)
        valid_until_args=(--valid-until "$valid_until")
        log "warning: the signature has no time stamp (KELVANE_SIGN_NO_TIMESTAMP=1): Windows takes it as valid only" \
            "until the certificate expires on $valid_until; after that it names no publisher for this file"
    fi

    log "signing with the certificate of $signer${timestamp_url:+, time-stamped by $timestamp_url}"
    osslsigncode sign -pkcs12 "$p12" -readpass "$password_file" -h sha256 -n "ZAVO Kelvane" \
                 "${ts_args[@]}" -in "$work/unsigned.exe" -out "$work/signed.exe" > "$work/sign.log" 2>&1 \
        || fail "signing failed: $(grep -v '^$' "$work/sign.log" | head -n 3 | tr '\n' ' ')"

    # The signature must verify as Windows will check it: intact, covering the file, by a
    # certificate for code signing that is valid now, and with a time stamp that verifies
    # when there is one. The certificate's own chain (from the .p12) and the system's
    # roots are taken as trusted here; whether Windows trusts the issuer is the
    # certificate authority's matter. Revocation is left to Windows.
    cat "$work/certificates.pem" > "$work/trusted.pem"
    [ ! -r /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >> "$work/trusted.pem"
    crl_args=()
    case $(osslsigncode verify --help 2>&1 || true) in *-ignore-crl*) crl_args=(-ignore-crl) ;; esac
    osslsigncode verify -CAfile "$work/trusted.pem" "${crl_args[@]}" -in "$work/signed.exe" > "$work/verify.log" 2>&1 \
        && grep -q "^Signature verification: ok" "$work/verify.log" \
        || fail "the signed executable does not verify: $(grep -i -E 'error|fail' "$work/verify.log" | head -n 3 | tr '\n' ' ')"

    # Removing the signature must give the unsigned image back: nothing else changed.
    osslsigncode remove-signature -in "$work/signed.exe" -out "$work/stripped.exe" > /dev/null 2>&1 \
        && cmp -s "$work/stripped.exe" "$work/unsigned.exe" \
        || fail "the signed executable differs from the unsigned one by more than its signature"

    mv "$work/signed.exe" "$image"
    signer_args=(--signer "$signer" "${valid_until_args[@]}")
    log "signed by $signer"
fi

python3 "$root/scripts/package_windows.py" \
    --exe "$image" \
    --license "$root/LICENSE" \
    --readme "$root/app/windows/README-package.txt" \
    --version "$version" \
    --epoch "$SOURCE_DATE_EPOCH" \
    "${signer_args[@]}" \
    --out "$work/package.zip" > /dev/null || fail "cannot write the package"
mv "$work/package.zip" "$package"
echo "$package"
