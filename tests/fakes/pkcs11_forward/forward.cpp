// A PKCS#11 module that stands in for the service's PKCS#11 library in tests: it forwards every
// call to a real token module (SoftHSM2; $KEYVERA_PKCS11_TARGET names it) and adds the service
// library's contract with sigil:
//   - a key is used for signing only when QV_KEYPAIR_FILTER is "alias=" followed by its label;
//   - every signature made appends one ID line to the file named by QV_SIGNATURE_ID_FILE
//     ("p11-1", "p11-2", ... counted per process), as the service records signatures.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

CK_FUNCTION_LIST* target = nullptr;
CK_FUNCTION_LIST forwarded;
int signatures = 0;

std::string keyLabel(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
  CK_ATTRIBUTE attribute = {CKA_LABEL, nullptr, 0};
  if (target->C_GetAttributeValue(session, key, &attribute, 1) != CKR_OK ||
      attribute.ulValueLen == static_cast<CK_ULONG>(-1)) {
    return {};
  }
  std::string label(attribute.ulValueLen, '\0');
  attribute.pValue = label.data();
  if (target->C_GetAttributeValue(session, key, &attribute, 1) != CKR_OK) {
    return {};
  }
  return label;
}

void recordSignature() {
  const char* file = std::getenv("QV_SIGNATURE_ID_FILE");
  if (file == nullptr) {
    return;
  }
  if (FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "p11-%d\n", ++signatures);
    std::fclose(out);
  }
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  const char* filter = std::getenv("QV_KEYPAIR_FILTER");
  if (filter == nullptr || std::string(filter) != "alias=" + keyLabel(session, key)) {
    return CKR_KEY_FUNCTION_NOT_PERMITTED;
  }
  return target->C_SignInit(session, mechanism, key);
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLen) {
  const CK_RV rv = target->C_Sign(session, data, dataLen, signature, signatureLen);
  if (rv == CKR_OK && signature != nullptr) {
    recordSignature();
  }
  return rv;
}

CK_RV SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLen) {
  const CK_RV rv = target->C_SignFinal(session, signature, signatureLen);
  if (rv == CKR_OK && signature != nullptr) {
    recordSignature();
  }
  return rv;
}

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

CK_RV load() {
  if (target != nullptr) {
    return CKR_OK;
  }
  const char* path = std::getenv("KEYVERA_PKCS11_TARGET");
  void* module =
      dlopen(path != nullptr ? path : "/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    return CKR_GENERAL_ERROR;
  }
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  if (get == nullptr || get(&target) != CKR_OK) {
    return CKR_GENERAL_ERROR;
  }
  forwarded = *target;
  forwarded.C_GetFunctionList = GetFunctionList;
  forwarded.C_SignInit = SignInit;
  forwarded.C_Sign = Sign;
  forwarded.C_SignFinal = SignFinal;
  return CKR_OK;
}

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (list == nullptr) {
    return CKR_ARGUMENTS_BAD;
  }
  const CK_RV rv = load();
  if (rv != CKR_OK) {
    return rv;
  }
  *list = &forwarded;
  return CKR_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
  return GetFunctionList(list);
}
