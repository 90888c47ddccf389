#!/bin/sh
# Authenticode signing of the shipped program, with a throwaway self-signed
# certificate:   signing_test.sh SOURCE_DIR TOOLCHAIN_FILE SETUP_EXE WORK_DIR
# - a build with VARNELO_SIGNING_PFX and VARNELO_SIGNING_PASSWORD_FILE signs
#   (tests/signing/): the signed program verifies against the certificate,
#   its unsigned twin does not;
# - one of the two settings alone is refused when configuring;
# - the same signing step (cmake/sign_exe.sh) signs a copy of SETUP_EXE, the
#   stripped VarneloSetup.exe, which then verifies;
# - the password (random) appears in no file of the builds and no log.
set -eu
if [ "$#" -ne 4 ]; then
  echo "usage: signing_test.sh SOURCE_DIR TOOLCHAIN_FILE SETUP_EXE WORK_DIR" >&2
  exit 2
fi
src=$1 toolchain=$2 setup_exe=$(realpath "$3") work=$4
for tool in osslsigncode openssl cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || { echo "FAILED: $tool is missing (scripts/setup installs it)"; exit 1; }
done
rm -rf "$work"
mkdir -p "$work/keys"
chmod 700 "$work/keys"
cd "$work"
status=0
fail() {
  echo "FAILED: $*"
  status=1
}

openssl rand -hex 24 >keys/password
password=$(cat keys/password)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Varnelo signing test" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout keys/key.pem -out keys/cert.pem >keys/req.log 2>&1
openssl pkcs12 -export -inkey keys/key.pem -in keys/cert.pem -out keys/signer.pfx \
  -passout file:keys/password

configure() { # BUILD_DIR LOG [SETTINGS...]
  dir=$1 log=$2
  shift 2
  cmake -S "$src/tests/signing" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@" >"$log" 2>&1
}

if configure half half.log -DVARNELO_SIGNING_PFX="$work/keys/signer.pfx"; then
  fail "a build with VARNELO_SIGNING_PFX but no password file was configured"
elif ! grep -q "needs both VARNELO_SIGNING_PFX and VARNELO_SIGNING_PASSWORD_FILE" half.log; then
  cat half.log
  fail "the refusal of half the signing settings does not say what is missing"
fi

if configure build build.log -DVARNELO_SIGNING_PFX="$work/keys/signer.pfx" \
  -DVARNELO_SIGNING_PASSWORD_FILE="$work/keys/password" &&
  cmake --build build --verbose >>build.log 2>&1; then
  grep -q "sign_exe.sh" build.log || fail "the build log shows no signing step"
  if osslsigncode verify -CAfile keys/cert.pem -in build/signed.exe >verify-signed.log 2>&1 &&
    grep -q "Text description: Varnelo" verify-signed.log; then
    echo "signed build: build/signed.exe verifies, described as Varnelo"
  else
    cat verify-signed.log
    fail "build/signed.exe does not verify against the certificate"
  fi
  if osslsigncode verify -CAfile keys/cert.pem -in build/unsigned.exe >verify-unsigned.log 2>&1; then
    fail "build/unsigned.exe verifies although it was never signed"
  fi
else
  cat build.log
  fail "the signing build failed"
fi

cp "$setup_exe" VarneloSetup.exe
chmod u+w VarneloSetup.exe
if "$src/cmake/sign_exe.sh" osslsigncode keys/signer.pfx keys/password VarneloSetup.exe &&
  osslsigncode verify -CAfile keys/cert.pem -in VarneloSetup.exe >verify-setup.log 2>&1; then
  echo "signed copy of VarneloSetup.exe verifies"
else
  cat verify-setup.log 2>/dev/null || true
  fail "a signed copy of VarneloSetup.exe does not verify"
fi

if grep -rlF "$password" --exclude-dir=keys . >leaks.log 2>/dev/null; then
  fail "the password appears in: $(tr '\n' ' ' <leaks.log)"
fi
exit $status
