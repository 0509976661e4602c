// The OpenSSL functions the executable calls, taken from libcrypto.so.3 on
// first use.
//
// Linked only into `kelpyard` (not into kelpyard_core), in place of libcrypto
// itself. Linked in, libcrypto runs its processor detection before main in
// every process, and in a virtual machine each of its CPUID instructions traps
// to the hypervisor: that was about a twentieth of the start-up of the hook the
// agents run on each event, which never hashes. Only the commands that hash or
// check a signature now load it. The functions are OpenSSL's own, found with
// dlsym; the headers below make the compiler hold every definition to
// OpenSSL's declaration. A libcrypto function that is not listed here fails
// the executable's link.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "lazy_library.h"

// Each function keeps its resolved address in a function-local static, whose
// initialisation is thread-safe.
#define KY_FROM_LIBCRYPTO(ret, name, params, args)                                              \
  extern "C" ret name params {                                                                  \
    using Fn = ret(*) params;                                                                   \
    static const Fn fn = reinterpret_cast<Fn>(kelpyard::lazy::symbol("libcrypto.so.3", #name)); \
    return fn args;                                                                             \
  }

KY_FROM_LIBCRYPTO(unsigned char*, SHA256, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
KY_FROM_LIBCRYPTO(const EVP_MD*, EVP_sha256, (void), ())
KY_FROM_LIBCRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
KY_FROM_LIBCRYPTO(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
KY_FROM_LIBCRYPTO(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
KY_FROM_LIBCRYPTO(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))
KY_FROM_LIBCRYPTO(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), (ctx, md, s))
KY_FROM_LIBCRYPTO(EVP_PKEY*, EVP_PKEY_new_raw_public_key,
                  (int type, ENGINE* e, const unsigned char* pub, size_t len), (type, e, pub, len))
KY_FROM_LIBCRYPTO(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
KY_FROM_LIBCRYPTO(int, EVP_DigestVerifyInit,
                  (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                  (ctx, pctx, type, e, pkey))
KY_FROM_LIBCRYPTO(int, EVP_DigestVerify,
                  (EVP_MD_CTX * ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs,
                   size_t tbslen),
                  (ctx, sigret, siglen, tbs, tbslen))
